/** Reading tool answers: the data, and whether (and why) the tool failed. */

/**
 * The structured content of a ToolResult, or {} when absent.
 * @param {*} result
 * @returns {object}
 */
export function structuredOf(result) {
  const sc = result && typeof result === 'object' ? result.structuredContent : undefined;
  return sc && typeof sc === 'object' ? sc : {};
}

/**
 * The failure text of a ToolResult: its error (structured or top-level text),
 * or '' when the call succeeded.
 * @param {*} result
 * @returns {string}
 */
export function toolErrorText(result) {
  if (!result || typeof result !== 'object') return 'No answer';
  const sc = structuredOf(result);
  if (typeof sc.error === 'string' && sc.error) return sc.error;
  if (result.isError === true) {
    const content = Array.isArray(result.content) ? result.content : [];
    const text = content.find((c) => c && c.type === 'text' && typeof c.text === 'string');
    if (text && text.text) return text.text;
    if (typeof sc.message === 'string' && sc.message) return sc.message;
    return 'Tool failed';
  }
  return '';
}
