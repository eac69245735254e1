/**
 * An approximate word count of LaTeX source: comments, environment markers,
 * commands and TeX's special characters go; the words of the text and of
 * command arguments stay, and each CJK ideograph counts as one word.
 */

/**
 * The text without its comments. An escaped "\%" is a percent sign, not a
 * comment, so it stays (and counts as nothing); a "%" after an even run of
 * backslashes ("\\%") still starts a comment.
 * @param {string} line
 * @returns {string}
 */
function withoutComment(line) {
  for (let i = 0; i < line.length; i++) {
    if (line[i] !== '%') continue;
    let slashes = 0;
    for (let k = i - 1; k >= 0 && line[k] === '\\'; k--) slashes++;
    if (slashes % 2 === 0) return line.slice(0, i);
  }
  return line;
}

/**
 * @param {string} text
 * @returns {number}
 */
export function countWords(text) {
  let s = String(text).split('\n').map(withoutComment).join('\n');
  s = s.replace(/\\(?:begin|end)\{[^}]*\}/g, ' ');
  // A command: a backslash, letters or at signs, an optional star and at
  // most one bracketed argument right after it. "\%" and the like are a
  // backslash and one other character.
  s = s.replace(/\\(?:[A-Za-z@]+\*?(?:\[[^\]]*\])?|[^A-Za-z@\s])/g, ' ');
  s = s.replace(/[{}$\\~^_]/g, ' ');
  const ascii = s.match(/[A-Za-z0-9]+(?:['-][A-Za-z0-9]+)*/g) || [];
  const cjk = s.match(/[\u4e00-\u9fff]/g) || [];
  return ascii.length + cjk.length;
}
