/**
 * The editor library's own texts (tooltips of the fold gutter, the search
 * panel, announcements) in the interface language. The library asks for
 * them by their English text.
 */

const PHRASES_ZH = Object.freeze({
  'Fold line': '折叠此行',
  'Unfold line': '展开此行',
  'Folded lines': '已折叠的行',
  'Unfolded lines': '已展开的行',
  'folded code': '已折叠的代码',
  unfold: '展开',
  Find: '查找',
  Replace: '替换',
  next: '下一个',
  previous: '上一个',
  all: '全部',
  'match case': '区分大小写',
  regexp: '正则表达式',
  'by word': '全词匹配',
  replace: '替换',
  'replace all': '全部替换',
  close: '关闭',
  'current match': '当前匹配',
  'on line': '在行',
  'replaced $ matches': '已替换 $ 处',
  'replaced match on line $': '已替换第 $ 行的匹配',
  'Go to line': '跳到行',
  go: '跳转',
  to: '到',
  'Control character': '控制字符',
  'Selection deleted': '选中内容已删除',
  Diagnostics: '诊断',
  'No diagnostics': '没有诊断',
  Completions: '补全',
});

/**
 * @param {string} lang the interface language
 * @returns {object|null} the phrase table, none for English
 */
export function editorPhrases(lang) {
  return lang === 'zh' ? PHRASES_ZH : null;
}
