/**
 * The style AI assist in the writing style dialog: clarify and polish
 * through the back end's single style job, followed by a 420 ms poll.
 */
import { structuredOf, translateUiText, isChinese, showStatus, localizeCodedText } from '../common/index.js';
import { byId } from './style_view.js';
import {
  ASSIST_POLL_MS, mergeQaPairs, toggleChipAnswer, clarifyItems, headingTitle, newAssistSession, assistStep, pushUndo, undoButtonText,
} from './assist_model.js';

const zh = () => isChinese();
const say = (en, cn, ms) => showStatus(translateUiText(en, cn), ms);
const show = (el, on, display = '') => {
  if (el) el.style.display = on ? display : 'none';
};

/** What the editor shows now: the selected profile, or the draft by its serial. */
export const editorSubject = (st) => (st.isNewDraft || !st.selectedId ? `draft:${st.draftSerial}` : st.selectedId);

export function updateUndoPolishButton(ctx, st) {
  const button = byId(ctx, 'btnStyleUndoAi');
  if (!button) return;
  button.textContent = undoButtonText(st.undoStack.length, zh());
  show(button, st.undoStack.length > 0 && !st.assisting);
}

export function hideClarifyBox(ctx, st, forget) {
  show(byId(ctx, 'styleClarifyBox'), false);
  if (forget) st.qaHistory = [];
}

export function setStyleAssisting(ctx, st, on, text = '') {
  st.assisting = !!on;
  for (const id of ['btnStyleAiClarify', 'btnStyleAiPolish', 'btnStyleAskMore', 'btnStyleApplyAnswers']) {
    const b = byId(ctx, id);
    if (b) b.disabled = !!on;
  }
  show(byId(ctx, 'btnStyleAiStop'), !!on);
  updateUndoPolishButton(ctx, st);
  const line = byId(ctx, 'styleAiStatus');
  if (!line) return;
  if (text) {
    line.textContent = text;
    show(line, true);
  } else if (!on) show(line, false);
}

function stopPoll(ctx, st) {
  if (st.pollTimer) ctx.g.clearInterval(st.pollTimer);
  st.pollTimer = null;
}

const editor = (ctx) => byId(ctx, 'styleEditTextarea');

function drawQuestions(ctx, st, intro, questions) {
  const items = clarifyItems(questions);
  if (!items.length) {
    setStyleAssisting(ctx, st, false, translateUiText('✓ AI thinks this is already clear. Click "✨ AI polish" directly.', '✓ AI 认为当前表述已足够清晰，可直接点击「✨ AI 润色成规范」'));
    return;
  }
  const doc = ctx.doc;
  const introEl = byId(ctx, 'styleClarifyIntro');
  if (introEl) introEl.textContent = intro || translateUiText('Please confirm these details so AI can turn your intent into a precise guide:', '请确认以下细节，帮助 AI 更精准地把你的意思转化为规范：');
  const list = byId(ctx, 'styleClarifyList');
  if (!list) return;
  list.textContent = '';
  let first = null;
  for (const item of items) {
    const box = doc.createElement('div');
    box.className = 'style-clarify-item';
    const q = doc.createElement('div');
    q.textContent = item.line;
    box.appendChild(q);
    if (item.why) {
      const why = doc.createElement('div');
      why.className = 'style-clarify-why';
      why.textContent = item.why;
      box.appendChild(why);
    }
    const input = doc.createElement('input');
    input.className = 'path-input style-clarify-ans';
    input.type = 'text';
    input.dataset.question = item.question;
    input.placeholder = translateUiText('Answer in your own words, or pick a suggestion above (leave blank if you don\'t mind)', '用你自己的话回答，或点击上方候选偏好（不关心可留空）');
    if (item.options.length) {
      const chips = doc.createElement('div');
      chips.className = 'style-clarify-chips';
      for (const option of item.options) {
        const chip = doc.createElement('button');
        chip.className = 'style-clarify-chip';
        chip.textContent = option;
        chip.addEventListener('click', () => {
          const picked = !chip.classList.contains('picked');
          chip.classList.toggle('picked', picked);
          input.value = toggleChipAnswer(input.value, option, picked);
          input.focus();
        });
        chips.appendChild(chip);
      }
      box.appendChild(chips);
    }
    box.appendChild(input);
    list.appendChild(box);
    if (!first) first = input;
  }
  show(byId(ctx, 'styleClarifyBox'), true, 'flex');
  first?.focus();
}

async function tick(ctx, st) {
  const session = st.assist;
  const gen = session ? session.gen : 0;
  let job = null;
  try {
    job = structuredOf(await ctx.bridge.callServerTool({ name: 'get_style_ai_assist_job', arguments: {} })).job;
  } catch (_) {
    return;
  }
  const step = assistStep(st.assist, gen, job, editorSubject(st), Date.now() / 1000, zh());
  if (step.kind === 'drop' || step.kind === 'wait') return;
  if (step.kind === 'running') {
    setStyleAssisting(ctx, st, true, step.status);
    const ed = editor(ctx);
    if (step.stream && ed) {
      ed.value = step.stream;
      ed.scrollTop = ed.scrollHeight;
    }
    return;
  }
  stopPoll(ctx, st);
  if (step.kind === 'clarify') {
    setStyleAssisting(ctx, st, false, step.status);
    drawQuestions(ctx, st, step.intro, step.questions);
  } else if (step.kind === 'polish') {
    const ed = editor(ctx);
    if (step.reply && ed) {
      st.undoStack = pushUndo(st.undoStack, session.backup, step.reply);
      ed.value = step.reply;
      st.dirty = true;
      if (!st.isNewDraft && st.selectedId) st.aiModifiedExisting = true;
      const name = byId(ctx, 'styleEditNameInput');
      if (name && !name.value.trim()) name.value = headingTitle(step.reply);
    }
    hideClarifyBox(ctx, st, true);
    setStyleAssisting(ctx, st, false, step.status);
    updateUndoPolishButton(ctx, st);
    say('AI polished your writing style. Click "Save .md" to apply ✓', 'AI 已完成写作风格润色，确认无误后点击「保存 .md」生效 ✓', 2800);
  } else if (step.kind === 'error') {
    if (step.restore && editor(ctx)) editor(ctx).value = session.backup;
    setStyleAssisting(ctx, st, false, `⚠ ${step.reason}`);
    showStatus(step.reason, 3000);
  } else if (step.kind === 'elsewhere') {
    // The editor moved to another profile meanwhile: the result is not put there.
    setStyleAssisting(ctx, st, false, translateUiText('The AI result belonged to a profile that is no longer open, so it was not applied.', 'AI 结果属于已切换走的档案，未写入当前编辑框。'));
  } else {
    setStyleAssisting(ctx, st, false, '');
  }
}

export function pollStyleAssistJob(ctx, st) {
  stopPoll(ctx, st);
  st.pollTimer = ctx.g.setInterval(() => tick(ctx, st), ASSIST_POLL_MS);
}

export async function startStyleAssist(ctx, st, mode, useQaAnswers = false) {
  if (st.assisting) return;
  const ed = editor(ctx);
  const raw = ed ? ed.value : '';
  const draft = raw.trim();
  if (!draft) {
    say('First write down your ideas or draft rules in the editor (even a few sentences)', '请先在编辑框写下你的写作想法或初步准则（哪怕只有几句话）', 2600);
    ed?.focus();
    return;
  }
  const title = (byId(ctx, 'styleEditNameInput')?.value || '').trim();
  const hint = (byId(ctx, 'stylePolishHintInput')?.value || '').trim();
  let qaPairs = [];
  if (useQaAnswers) {
    const inputs = [...(byId(ctx, 'styleClarifyList')?.querySelectorAll('.style-clarify-ans') || [])]
      .map((input) => ({ question: input.dataset.question || '', answer: input.value }));
    st.qaHistory = mergeQaPairs(inputs, st.qaHistory);
    qaPairs = st.qaHistory.map((p) => ({ ...p }));
  }
  st.assistMode = mode;
  if (mode === 'polish') st.prePolishBackup = raw;
  st.assist = newAssistSession(st.assist, mode, editorSubject(st), raw);
  setStyleAssisting(ctx, st, true, mode === 'clarify'
    ? translateUiText('⏳ AI is reading your draft and preparing questions...', '⏳ AI 正在阅读你的草稿并构思澄清问题...')
    : translateUiText('⏳ AI is polishing your ideas into a Markdown guide...', '⏳ AI 正在根据你的想法润色整理为 Markdown 规范...'));
  try {
    const sc = structuredOf(await ctx.bridge.callServerTool({ name: 'start_style_ai_assist', arguments: { mode, title, draft, hint, qaPairs } }));
    if (sc.started !== true) {
      const reason = localizeCodedText(sc.error, sc.errorCode) || translateUiText('Could not start AI assist', '无法启动 AI 协助');
      st.assist = null;
      setStyleAssisting(ctx, st, false, `⚠ ${reason}`);
      showStatus(reason, 2800);
      return;
    }
    pollStyleAssistJob(ctx, st);
  } catch (_) {
    st.assist = null;
    setStyleAssisting(ctx, st, false, translateUiText('⚠ Failed to start AI assist', '⚠ 启动 AI 协助失败'));
    say('Failed to start AI assist', '启动 AI 协助失败', 2400);
  }
}

function undoPolish(ctx, st) {
  if (!st.undoStack.length) return;
  const ed = editor(ctx);
  const previous = st.undoStack[st.undoStack.length - 1];
  st.undoStack = st.undoStack.slice(0, -1);
  if (ed) ed.value = previous;
  if (!st.undoStack.length) {
    st.aiModifiedExisting = false;
    show(byId(ctx, 'styleSaveVersionBox'), false);
  }
  st.dirty = true;
  updateUndoPolishButton(ctx, st);
  setStyleAssisting(ctx, st, false, translateUiText('Restored the draft from before polishing', '已恢复到润色前的原稿内容'));
  say('Undid the last AI polish', '已撤销上次 AI 润色，恢复原稿', 2000);
}

async function stopAssist(ctx, st) {
  try {
    await ctx.bridge.callServerTool({ name: 'cancel_style_ai_assist', arguments: {} });
  } catch (_) {
    return;
  }
  stopPoll(ctx, st);
  const session = st.assist;
  // Answers of ticks still in flight belong to the stopped job.
  st.assist = session ? { ...session, gen: session.gen + 1, handled: true } : null;
  if (session && session.mode === 'polish' && session.backup && session.subject === editorSubject(st) && editor(ctx)) {
    editor(ctx).value = session.backup;
  }
  setStyleAssisting(ctx, st, false, translateUiText('Stopped AI (your draft is kept)', '已停止 AI 处理（原稿已保留）'));
}

export function installStyleAssist(ctx, st) {
  const on = (id, fn) => byId(ctx, id)?.addEventListener('click', fn);
  const clarifyShown = () => {
    const box = byId(ctx, 'styleClarifyBox');
    return !!box && box.style.display !== 'none';
  };
  on('btnStyleAiClarify', () => startStyleAssist(ctx, st, 'clarify', false));
  on('btnStyleAiPolish', () => startStyleAssist(ctx, st, 'polish', clarifyShown()));
  on('btnStyleAskMore', () => startStyleAssist(ctx, st, 'clarify', true));
  on('btnStyleApplyAnswers', () => startStyleAssist(ctx, st, 'polish', true));
  on('btnStyleCloseClarify', () => hideClarifyBox(ctx, st, false));
  on('btnStyleUndoAi', () => undoPolish(ctx, st));
  on('btnStyleAiStop', () => stopAssist(ctx, st));
}
