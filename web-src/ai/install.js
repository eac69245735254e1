/**
 * Plugs the AI area into the workbench: its functions into the feature
 * registry, its listeners, and the texts drawn with its state when the
 * interface language changes. Runs after the workbench is built and
 * before the shell shows the rows of provided features.
 */
import { setChatFontSize } from '../shell/index.js';
import { byId, setAiActions } from './area.js';
import { aiChatScopeArgs, noProjectOpen } from './chat_model.js';
import { AUTO_OPEN_KEY, isRunning } from './jobs_model.js';
import { addAiElementTexts } from './texts.js';
import { renderAiMarkdown } from './markdown.js';
import { wireAiMarkdown } from './reply_links.js';
import {
  renderAiThreadList, renderAiMessages, updateAiDrawer, setAiDrawerOpen, restoreAiDrawer,
} from './render_pane.js';
import {
  loadAiChatHistory, openAiThread, createAiThread, renameAiThread, deleteAiThread, followLoadedDocument,
} from './threads.js';
import {
  sendAiRequest, sendAiChatInput, startAiJobPoller, stopAiJob, changeAiEffort, sendQuickReview,
} from './requests.js';
import { renderAiQuoteChips, renderAiAttachBar } from './note_cards.js';
import { deleteAiReplyNote } from './notes.js';
import { sendNoteNow, resendEditedMessage } from './resend.js';
import { hideSidebarAiBox, showSidebarAiBox } from './notices.js';
import { installSelectionToolbar, closeAiNotePopover } from './selection.js';
import {
  installProjectsHome, toggleProjectsHome, renderProjectsHome, isProjectsHomeOpen, recordRecentProjectNamed,
  recordRecentProject,
} from './projects_home.js';
import { installFeedbackForm, openFeedbackForm, closeFeedbackForm, renderFeedbackTexts } from './feedback.js';

const CHAT_FONT_STEP = 0.5;
const DEFAULT_CHAT_FONT = 12.5;

function provideAll(ctx) {
  const p = (name, fn) => ctx.features.provide(name, fn);
  p('loadAiChatHistory', (options) => loadAiChatHistory(ctx, options || {}));
  p('aiDocumentLoaded', (path) => followLoadedDocument(ctx, path));
  p('renderAiThreadList', () => renderAiThreadList(ctx));
  p('renderAiMessages', () => renderAiMessages(ctx));
  p('refitAiDrawer', () => updateAiDrawer(ctx));
  p('restoreAiDrawer', () => restoreAiDrawer(ctx));
  p('anyAiJobRunning', () => Object.values(ctx.state.aiJobsByThread).some(isRunning));
  p('sendAiRequest', (annotations, text) => sendAiRequest(ctx, annotations, text));
  p('aiChatScopeArgs', () => aiChatScopeArgs(ctx.state));
  p('renderAiAttachBar', () => renderAiAttachBar(ctx));
  p('renderAiMarkdown', (text) => renderAiMarkdown(text));
  p('wireAiMarkdown', (el) => wireAiMarkdown(ctx, el));
  p('startAiJobPoller', () => startAiJobPoller(ctx));
  p('openAiThread', (id) => openAiThread(ctx, id));
  p('showSidebarAiBox', (kind, title, text) => showSidebarAiBox(ctx, kind, title, text));
  p('hideSidebarAiBox', () => hideSidebarAiBox(ctx));
  p('aiAutoOpen', () => ctx.store.get(AUTO_OPEN_KEY) === '1');
  p('isProjectsHomeOpen', () => isProjectsHomeOpen(ctx));
  p('toggleProjectsHome', (show) => toggleProjectsHome(ctx, show));
  p('renderProjectsHome', () => renderProjectsHome(ctx));
  p('recordRecentProjectNamed', (entry) => recordRecentProjectNamed(ctx, entry || {}));
  p('recordRecentProject', (path, kind, name) => recordRecentProject(ctx, path, kind, name));
  p('openFeedbackForm', (text) => openFeedbackForm(ctx, text));
  p('closeFeedbackForm', () => closeFeedbackForm(ctx));
}

function installPaneControls(ctx) {
  const { state, doc, g } = ctx;
  const on = (id, type, fn) => byId(ctx, id)?.addEventListener(type, fn);
  const toggleDrawer = () => setAiDrawerOpen(ctx, !state.aiDrawerOpen, { persist: true, userAction: true });
  on('btnToggleAiDrawer', 'click', toggleDrawer);
  on('btnCloseAiDrawer', 'click', () => setAiDrawerOpen(ctx, false, { persist: true, userAction: true }));
  on('aiActiveThreadTitle', 'click', toggleDrawer);
  on('aiActiveThreadTitle', 'dblclick', () => {
    if (noProjectOpen(state) || !state.activeAiThreadId) return;
    const thread = state.aiThreads.find((th) => th && th.id === state.activeAiThreadId);
    renameAiThread(ctx, state.activeAiThreadId, thread ? thread.title : '');
  });
  on('btnAiFontDec', 'click', () => setChatFontSize(ctx, state.chatFontSize - CHAT_FONT_STEP, true));
  on('btnAiFontInc', 'click', () => setChatFontSize(ctx, state.chatFontSize + CHAT_FONT_STEP, true));
  on('btnAiFontReset', 'click', () => setChatFontSize(ctx, DEFAULT_CHAT_FONT, true));
  on('btnAiHeadNew', 'click', () => createAiThread(ctx));
  on('btnAiThreadAdd', 'click', () => createAiThread(ctx));
  on('btnAiHeadStyle', 'click', () => ctx.features.call('openStyleDialog'));
  on('btnAiChatSettings', 'click', () => ctx.features.call('openAiSettingsDialog', { force: true }));
  on('btnSendAiChat', 'click', () => sendAiChatInput(ctx));
  on('btnStopAiChat', 'click', () => stopAiJob(ctx));
  on('btnAiQuickReview', 'click', () => sendQuickReview(ctx));
  on('aiEffortSelect', 'change', (e) => changeAiEffort(ctx, e.target.value));
  on('aiChatInput', 'keydown', (e) => {
    if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
    e.preventDefault();
    sendAiChatInput(ctx);
  });
  const autoOpen = doc.getElementById('aiAutoOpenPaneCheck');
  if (autoOpen) {
    autoOpen.checked = ctx.store.get(AUTO_OPEN_KEY) === '1';
    autoOpen.addEventListener('change', () => ctx.store.set(AUTO_OPEN_KEY, autoOpen.checked ? '1' : '0'));
  }
  // A press outside the floating drawer closes it; that is no choice of the user's.
  doc.addEventListener('mousedown', (e) => {
    const drawer = byId(ctx, 'aiThreadDrawer');
    if (!drawer || !state.aiDrawerOpen || !drawer.classList.contains('overlay')) return;
    const inside = (id) => !!byId(ctx, id)?.contains(e.target);
    if (inside('aiThreadDrawer') || inside('btnToggleAiDrawer') || inside('aiActiveThreadTitle')) return;
    setAiDrawerOpen(ctx, false, { persist: true, userAction: false });
  });
  // The language select relabels the fixed texts and sets the document's
  // lang; what is drawn with its state follows here.
  if (typeof g.MutationObserver === 'function') {
    new g.MutationObserver(() => {
      renderAiThreadList(ctx);
      renderAiMessages(ctx);
      renderAiQuoteChips(ctx);
      renderFeedbackTexts(ctx);
      closeAiNotePopover(ctx);
    }).observe(doc.documentElement, { attributes: true, attributeFilter: ['lang'] });
  }
}

/**
 * Installs the AI area: the pane, its requests and jobs, notes and quotes,
 * the projects home and the feedback form.
 * @param {object} ctx the workbench
 */
export function installAiArea(ctx) {
  addAiElementTexts();
  setAiActions(ctx, {
    openThread: (id) => openAiThread(ctx, id),
    renameThread: (id, title) => renameAiThread(ctx, id, title),
    deleteThread: (id, title) => deleteAiThread(ctx, id, title),
    sendNote: (note) => sendNoteNow(ctx, note),
    deleteNote: (id) => deleteAiReplyNote(ctx, id),
    resendMessage: (message, index, area, buttons) => resendEditedMessage(ctx, message, index, area, buttons),
    startPoller: () => startAiJobPoller(ctx),
  });
  provideAll(ctx);
  installPaneControls(ctx);
  installSelectionToolbar(ctx);
  installProjectsHome(ctx);
  installFeedbackForm(ctx);
  renderAiThreadList(ctx);
  renderAiMessages(ctx);
  renderAiQuoteChips(ctx);
  renderFeedbackTexts(ctx);
}
