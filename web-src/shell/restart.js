/**
 * Restarting the application from the page, or, with an update known,
 * opening its download page instead.
 */
import { showStatus, translateUiText, uiText, hostErrorText, toolErrorText, setTextKeepingIcon } from '../common/index.js';

export const RESTART_BUTTON_IDS = Object.freeze(['btnRestartApp', 'btnRestartHome']);

/** The restart state and the update offer, for the page's lifetime. */
export const restartState = { restarting: false, update: { known: false, latest: '', notes: '', url: '' } };

/**
 * The label, tooltip and marks of a restart button.
 * @param {{restarting: boolean, update: {known: boolean, latest: string, notes: string}}} s
 * @param {(en: string, zh: string) => string} t
 */
export function restartButtonLook(s, t) {
  const known = !!s.update.known;
  const text = s.restarting ? t('Restarting…', '正在重启…') : known ? t('Restart to Update', '重启更新') : t('Restart', '重启');
  let title;
  if (s.restarting) title = text;
  else if (known) {
    title = t(`Download Kestrova v${s.update.latest}`, `Kestrova v${s.update.latest} 可下载更新`);
    if (s.update.notes) title += '\n' + s.update.notes;
  } else title = t('Restart Kestrova', '重启 Kestrova');
  return { text, title, live: known && !s.restarting, disabled: s.restarting };
}

export function renderRestartButtons(ctx) {
  const look = restartButtonLook(restartState, translateUiText);
  for (const id of RESTART_BUTTON_IDS) {
    const button = ctx.doc.getElementById(id);
    if (!button) continue;
    setTextKeepingIcon(button, look.text);
    button.title = look.title;
    button.classList.toggle('live', look.live);
    button.disabled = look.disabled;
  }
}

/** @param {object} ctx */
export async function restartApp(ctx) {
  if (restartState.restarting) return;
  const { update } = restartState;
  if (update.known) {
    try {
      await ctx.bridge.openLink({ url: update.url });
      showStatus(uiText(`已打开最新版下载页 (v${update.latest}) — 下载替换后重启即可完成更新`,
        `Opened the latest download page (v${update.latest}). Replace the app and restart to finish updating.`), 4500);
    } catch (err) {
      showStatus(uiText('无法打开下载页：', 'Could not open the download page: ') + hostErrorText(err), 3500);
    }
    return;
  }
  if (ctx.features.call('anyAiJobRunning')
      && !ctx.g.confirm(uiText('AI 正在一个或多个对话中运行，仍要重启吗？', 'AI is currently running in one or more conversations. Restart anyway?'))) return;
  restartState.restarting = true;
  renderRestartButtons(ctx);
  const fail = (message) => {
    restartState.restarting = false;
    renderRestartButtons(ctx);
    if (message) showStatus(message, 3500);
  };
  if (!(await ctx.features.call('confirmLeaveCollab', { allowDiscard: false })) || !(await ctx.features.call('saveBeforeLeaving'))) {
    fail('');
    return;
  }
  showStatus(uiText('正在重启 Kestrova…', 'Restarting Kestrova…'), 5000);
  const folder = ctx.state.workspaceFolder;
  try {
    const answer = await ctx.bridge.callServerTool({
      name: 'restart_app',
      arguments: { currentPath: ctx.state.path || '', workspaceRoot: (folder && folder.path) || '' },
    });
    fail(toolErrorText(answer) || 'Failed to restart server');
  } catch (err) {
    fail(hostErrorText(err) || 'Failed to restart server');
  }
}
