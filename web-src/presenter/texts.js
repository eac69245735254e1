/** The presenter view's texts, [English, Chinese]. */

export const TEXTS = {
  presentTitle: ['Present from the current page (F5 from the first page). Opens a clean audience window to share in meetings; your notes and annotations stay private.',
    '从当前页开始放映（F5 从第一页开始）。会打开一个干净的观众窗口供会议共享，你的备注和批注只有自己能看到。'],
  presentLabel: ['Present', '放映'],
  openFirst: ['Open a PDF first.', '请先打开一个 PDF。'],
  audienceView: ['Audience View', '观众视图'],
  pause: ['Pause', '暂停'],
  resume: ['Resume', '继续'],
  reset: ['Reset', '重置'],
  resetTitle: ['Restart the timer from 00:00', '计时器归零重新开始'],
  black: ['Black (B)', '黑屏 (B)'],
  blackTitle: ['Blank the audience view to black', '让观众画面暂时变黑'],
  white: ['White (W)', '白屏 (W)'],
  whiteTitle: ['Blank the audience view to white', '让观众画面暂时变白'],
  exit: ['End show (Esc)', '结束放映 (Esc)'],
  prev: ['◀ Previous', '◀ 上一页'],
  next: ['Next ▶', '下一页 ▶'],
  protectTitle: ['When on, this presenter window is hidden from screen capture and screen sharing (even if you share your whole screen, others will not see it).',
    '开启后，演讲者窗口不会出现在截屏和屏幕共享中（即使共享整个屏幕，别人也看不到这个窗口）。'],
  protectOn: ['Hidden from capture: on', '防截屏：开'],
  protectOff: ['Hidden from capture: off', '防截屏：关'],
  protectRefused: ['This system refused to hide the window from capture: ', '系统拒绝了防截屏：'],
  audienceTitle: ['The audience window shows only the clean slide. Share that window in Zoom / Teams / Tencent Meeting.',
    '观众窗口只显示干净的幻灯片。在 Zoom / Teams / 腾讯会议中选择共享该窗口即可。'],
  audOn: ['Audience window: on', '观众窗口：已打开'],
  audOff: ['Audience window: closed', '观众窗口：已关闭'],
  showAudience: ['Show audience window', '显示观众窗口'],
  reopenAudience: ['Reopen audience window', '重新打开观众窗口'],
  lblNext: ['Next slide', '下一页'],
  nextEnd: ['End of document', '已是最后一页'],
  lblAnn: ['Your annotations', '我的批注'],
  lblNotes: ['Speaker notes', '演讲备注'],
  notesPlaceholder: ['Private notes for this slide (saved automatically, only you can see them)…', '本页的私人备注（自动保存，只有你能看到）…'],
  splitterTitle: ['Drag to resize', '拖动调整宽度'],
  slide: ['Slide {n}', '第 {n} 页'],
  noAnn: ['No annotations on this slide.', '本页没有批注。'],
  noComment: ['(no comment)', '（无文字）'],
  coverBlack: ['Audience sees: black screen', '观众看到：黑屏'],
  coverWhite: ['Audience sees: white screen', '观众看到：白屏'],
  helpHeading: ['Presenter mode', '演讲者模式'],
  helpShare: [['Share only the ', 'audience window', ' in your meeting app (choose “Window”, not “Screen”). This presenter view stays private.'],
    ['在会议软件中只共享 ', '观众窗口', '（选择“窗口”而不是“整个屏幕”），这个演讲者视图只有你能看到。']],
  helpDim: ['Keep the audience window un-minimized while sharing. Click anywhere to close.', '共享期间不要最小化观众窗口。点击任意处关闭本说明。'],
};

/** The help card's key table: [keys, action] in English, then in Chinese. */
export const HELP_KEYS = [
  [['→ ↓ Space PgDn N, click slide', 'Next slide'], ['→ ↓ 空格 PgDn N，单击幻灯片', '下一页']],
  [['← ↑ PgUp Backspace P', 'Previous slide'], ['← ↑ PgUp Backspace P', '上一页']],
  [['Number + Enter', 'Go to slide'], ['数字 + 回车', '跳到指定页']],
  [['Home / End', 'First / last slide'], ['Home / End', '第一页 / 最后一页']],
  [['B / W', 'Black / white screen for audience'], ['B / W', '观众画面黑屏 / 白屏']],
  [['Esc', 'End show'], ['Esc', '结束放映']],
  [['Audience window: double-click / F11', 'Toggle full screen'], ['观众窗口：双击 / F11', '切换全屏']],
];

/** A text in the language: zh true for Chinese. */
export function textIn(zh, key, values = {}) {
  const pair = TEXTS[key];
  let text = pair ? pair[zh ? 1 : 0] : key;
  if (typeof text === 'string') for (const [k, v] of Object.entries(values)) text = text.split(`{${k}}`).join(String(v));
  return text;
}
