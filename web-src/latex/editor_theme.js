/**
 * The code editor's colours, light and dark, as data: the editor adapter
 * turns them into the library's theme and highlight style.
 */

const PALETTES = {
  light: {
    background: '#ffffff', text: '#1b2029', caret: '#24588a',
    gutterBg: '#f5f7fa', gutterText: '#7b8799', gutterBorder: '#dfe4ec',
    activeGutterBg: '#e8eef7', activeGutterText: '#1b2029',
    activeLine: 'rgba(36, 88, 138, 0.055)', selection: 'rgba(36, 88, 138, 0.20)',
    bracket: 'rgba(30, 126, 70, 0.18)', bracketOutline: '#1e7e46',
    panelBg: '#f1f4f8', panelText: '#1a1f29', panelBorder: '#d8dee8',
    fieldBorder: '#cfd6e2', fieldFocus: '#24588a', buttonBg: '#ffffff', buttonHoverBorder: '#24588a', buttonHoverText: '#1b559c',
    match: 'rgba(245, 166, 35, 0.30)', selectedMatch: 'rgba(249, 115, 22, 0.38)', selectedMatchOutline: '#ea580c',
    tooltipBg: '#ffffff', tooltipBorder: '#cfd6e2', selectedItem: '#24588a', detail: '#647082',
    keyword: '#1b559c', tagName: '#24588a', comment: '#738194', string: '#1b7a43', number: '#b36500',
    operator: '#7c3ea6', variable: '#1b2029',
  },
  dark: {
    background: '#1b1f27', text: '#e5eaf2', caret: '#7ab4f5',
    gutterBg: '#161a21', gutterText: '#6f7c91', gutterBorder: '#2d3442',
    activeGutterBg: '#242b37', activeGutterText: '#d3dceb',
    activeLine: 'rgba(110, 168, 229, 0.09)', selection: 'rgba(110, 168, 229, 0.28)',
    bracket: 'rgba(78, 196, 125, 0.24)', bracketOutline: '#4ec47d',
    panelBg: '#20252e', panelText: '#e7ecf3', panelBorder: '#343c4a',
    fieldBorder: '#343c4a', fieldFocus: '#6ea8e5', buttonBg: '#272d38', buttonHoverBorder: '#6ea8e5', buttonHoverText: '#8ec5fc',
    match: 'rgba(245, 185, 66, 0.28)', selectedMatch: 'rgba(249, 115, 22, 0.45)', selectedMatchOutline: '#fb923c',
    tooltipBg: '#20252e', tooltipBorder: '#343c4a', selectedItem: '#2b5278', detail: '#9aa6b8',
    keyword: '#7ab4f5', tagName: '#8ec5fc', comment: '#748297', string: '#7bd89e', number: '#f5b942',
    operator: '#c792ea', variable: '#e5eaf2',
  },
};

/**
 * The theme's style rules (the library's theme spec) for one palette.
 * @param {'light'|'dark'} name
 */
export function editorThemeSpec(name) {
  const c = PALETTES[name === 'dark' ? 'dark' : 'light'];
  return {
    '&': { backgroundColor: c.background, color: c.text, height: '100%' },
    '.cm-content': { padding: '8px 0', caretColor: c.caret },
    '.cm-cursor, .cm-dropCursor': { borderLeftColor: c.caret },
    '.cm-gutters': { backgroundColor: c.gutterBg, color: c.gutterText, borderRight: `1px solid ${c.gutterBorder}` },
    '.cm-activeLineGutter': { backgroundColor: c.activeGutterBg, color: c.activeGutterText },
    '.cm-activeLine': { backgroundColor: c.activeLine },
    '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection': { backgroundColor: c.selection },
    '&.cm-focused .cm-matchingBracket, .cm-matchingBracket': { backgroundColor: c.bracket, outline: `1px solid ${c.bracketOutline}` },
    '.cm-panels': { backgroundColor: c.panelBg, color: c.panelText },
    '.cm-panels.cm-panels-top': { borderBottom: `1px solid ${c.panelBorder}` },
    '.cm-search': { display: 'flex', flexWrap: 'wrap', alignItems: 'center', padding: '6px 8px', gap: '5px', fontSize: '12px' },
    '.cm-search label': { display: 'inline-flex', alignItems: 'center', gap: '3px' },
    '.cm-textfield': { borderRadius: '5px', border: `1px solid ${c.fieldBorder}`, backgroundColor: c.background, color: c.text, margin: 0 },
    '.cm-textfield:focus': { borderColor: c.fieldFocus, outline: 'none' },
    '.cm-button': { borderRadius: '5px', backgroundImage: 'none', backgroundColor: c.buttonBg, border: `1px solid ${c.fieldBorder}`, color: c.text, margin: 0 },
    '.cm-button:hover': { borderColor: c.buttonHoverBorder, color: c.buttonHoverText },
    '.cm-searchMatch': { backgroundColor: c.match },
    '.cm-searchMatch.cm-searchMatch-selected': { backgroundColor: c.selectedMatch, outline: `1px solid ${c.selectedMatchOutline}` },
    '.cm-tooltip': { backgroundColor: c.tooltipBg, border: `1px solid ${c.tooltipBorder}`, borderRadius: '7px', boxShadow: '0 8px 24px rgba(0, 0, 0, 0.22)', color: c.text },
    '.cm-tooltip.cm-tooltip-autocomplete > ul > li': { padding: '3px 8px' },
    '.cm-tooltip.cm-tooltip-autocomplete > ul > li[aria-selected]': { backgroundColor: c.selectedItem, color: '#ffffff' },
    '.cm-completionDetail': { color: c.detail, marginLeft: '8px', fontStyle: 'normal' },
    '.cm-tooltip-autocomplete > ul > li[aria-selected] .cm-completionDetail': { color: 'rgba(255, 255, 255, 0.85)' },
  };
}

/**
 * The syntax colours for one palette: [tag names, style] rows, the tag
 * names those of the highlighting library's `tags`.
 * @param {'light'|'dark'} name
 */
export function syntaxColours(name) {
  const c = PALETTES[name === 'dark' ? 'dark' : 'light'];
  return [
    [['keyword', 'controlKeyword', 'definitionKeyword'], { color: c.keyword, fontWeight: '600' }],
    [['tagName', 'macroName', 'attributeName'], { color: c.tagName }],
    [['comment'], { color: c.comment, fontStyle: 'italic' }],
    [['string'], { color: c.string }],
    [['number', 'atom'], { color: c.number }],
    [['operator', 'bracket', 'punctuation'], { color: c.operator }],
    [['variableName', 'propertyName'], { color: c.variable }],
  ];
}
