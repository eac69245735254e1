/**
 * The editor preferences as the page applies them: normalising, the font
 * stacks, font-size steps and what the settings controls show.
 */

export const FONT_SIZE_DEFAULT = 14;
export const FONT_SIZE_MIN = 10;
export const FONT_SIZE_MAX = 28;
export const LINE_HEIGHT_DEFAULT = 1.58;
export const LINE_HEIGHT_MIN = 1.2;
export const LINE_HEIGHT_MAX = 2.2;
/** Debounce of the preference save, so a dragged slider saves once. */
export const PREFS_SAVE_DELAY_MS = 250;

/** The page's own start values. */
export const PAGE_PREFS = Object.freeze({
  fontSize: FONT_SIZE_DEFAULT, fontFamily: 'default-mono', customFont: '', lineHeight: LINE_HEIGHT_DEFAULT, lineWrap: true,
});

/** CJK faces close each stack: ahead of the Latin faces they would draw Latin text too. */
const CJK_SANS = '"Noto Sans CJK SC", "WenQuanYi Micro Hei", "Microsoft YaHei", "PingFang SC"';

/** Family key to its CSS font stack, in the order of the font select. */
export const FONT_STACKS = Object.freeze({
  'default-mono': 'ui-monospace, "DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono", Consolas, "Cascadia Mono", SFMono-Regular, Menlo, monospace, ' + CJK_SANS,
  'modern-code': '"JetBrains Mono", "Cascadia Code", "Fira Code", "Source Code Pro", "DejaVu Sans Mono", Consolas, monospace, ' + CJK_SANS,
  courier: '"Courier New", Courier, "Liberation Mono", "Nimbus Mono PS", monospace, "NSimSun", "SimSun", "Noto Serif CJK SC", "AR PL UMing CN"',
  sans: 'system-ui, "Cantarell", "DejaVu Sans", "Noto Sans", "Liberation Sans", -apple-system, "Segoe UI", sans-serif, ' + CJK_SANS,
  serif: '"Times New Roman", "Liberation Serif", "DejaVu Serif", "Noto Serif", Georgia, Cambria, serif, "Noto Serif CJK SC", "SimSun", "Songti SC"',
});

/** Values of the line-height select. */
export const LINE_HEIGHT_OPTIONS = Object.freeze(['1.4', '1.58', '1.8']);
/** Values of the font select. */
export const FONT_OPTIONS = Object.freeze([...Object.keys(FONT_STACKS), 'custom']);

const clamp = (n, lo, hi) => Math.min(hi, Math.max(lo, n));

/**
 * A custom font name without the characters that could leave the CSS value.
 * @param {*} name
 * @returns {string}
 */
export function customFontName(name) {
  return String(name === undefined || name === null ? '' : name).replace(/[{};"'\r\n<>]/g, '').trim();
}

/**
 * @param {string} family
 * @param {string} customFont
 * @returns {string} the CSS font-family value
 */
export function fontStackOf(family, customFont) {
  if (family === 'custom') {
    const name = customFontName(customFont);
    if (name) return `"${name}", "DejaVu Sans Mono", Consolas, monospace, ${CJK_SANS}`;
  }
  return FONT_STACKS[family] || FONT_STACKS['default-mono'];
}

/**
 * @param {object} prefs
 * @returns {{fontSize: number, fontFamily: string, customFont: string, lineHeight: number, lineWrap: boolean}}
 */
export function normalizePrefs(prefs) {
  const p = prefs && typeof prefs === 'object' ? prefs : {};
  const size = Number(p.fontSize);
  const height = Number(p.lineHeight);
  return {
    fontSize: Number.isFinite(size) && p.fontSize !== null && p.fontSize !== '' ? clamp(Math.round(size), FONT_SIZE_MIN, FONT_SIZE_MAX) : FONT_SIZE_DEFAULT,
    fontFamily: typeof p.fontFamily === 'string' && p.fontFamily ? p.fontFamily : 'default-mono',
    customFont: typeof p.customFont === 'string' ? p.customFont : '',
    lineHeight: Number.isFinite(height) && p.lineHeight !== null && p.lineHeight !== '' ? clamp(height, LINE_HEIGHT_MIN, LINE_HEIGHT_MAX) : LINE_HEIGHT_DEFAULT,
    lineWrap: !!p.lineWrap,
  };
}

/**
 * The stored preferences laid over the page's, as the first workspace state
 * delivers them.
 */
export function mergedPrefs(current, stored) {
  if (!stored || typeof stored !== 'object') return { ...current };
  const out = { ...current };
  for (const key of Object.keys(PAGE_PREFS)) if (stored[key] !== undefined && stored[key] !== null) out[key] = stored[key];
  return out;
}

/**
 * The size after a step, or null when the step changes nothing.
 * @param {*} current
 * @param {number} delta
 * @returns {number|null}
 */
export function steppedFontSize(current, delta) {
  const base = Number.isFinite(Number(current)) && current !== null && current !== '' ? Number(current) : FONT_SIZE_DEFAULT;
  const next = clamp(Math.round(base + delta), FONT_SIZE_MIN, FONT_SIZE_MAX);
  return next === base ? null : next;
}

/**
 * What the three custom properties of `cmHost` and the controls show.
 * @param {object} prefs normalised preferences
 * @param {string} currentLineHeightChoice the line-height select's value now
 */
export function prefsView(prefs, currentLineHeightChoice) {
  const lineChoice = LINE_HEIGHT_OPTIONS.find((v) => Number(v) === prefs.lineHeight);
  return {
    cssFamily: fontStackOf(prefs.fontFamily, prefs.customFont),
    cssSize: prefs.fontSize + 'px',
    cssLineHeight: String(prefs.lineHeight),
    sizeLabel: prefs.fontSize + 'px',
    fontSelect: FONT_OPTIONS.includes(prefs.fontFamily) ? prefs.fontFamily : 'default-mono',
    customRowShown: prefs.fontFamily === 'custom',
    lineHeightSelect: lineChoice !== undefined ? lineChoice : currentLineHeightChoice,
  };
}

/** The five fields `save_editor_prefs` takes. */
export function prefsSaveArguments(prefs) {
  const { fontSize, fontFamily, customFont, lineHeight, lineWrap } = prefs;
  return { fontSize, fontFamily, customFont, lineHeight, lineWrap };
}
