/**
 * The one module that talks to CodeMirror (from the index page's `__CM6__`).
 */

/**
 * @param {object} [g]
 * @returns {object} the editor library record
 */
export function editorLibrary(g = globalThis) {
  const cm = g.__CM6__;
  if (!cm || typeof cm.EditorView !== 'function') throw new Error('Editor library is not loaded');
  return cm;
}

/**
 * A LaTeX editor with history, search, folding, completion and lint gutters.
 * @param {HTMLElement} parent
 * @param {{text?: string, onChange?: (text: string) => void, extensions?: Array}} [options]
 * @returns {object} the EditorView
 */
export function createLatexEditor(parent, options = {}) {
  const cm = editorLibrary();
  const extensions = [
    cm.lineNumbers(), cm.highlightActiveLineGutter(), cm.history(), cm.foldGutter(),
    cm.drawSelection(), cm.indentOnInput(), cm.bracketMatching(), cm.closeBrackets(),
    cm.autocompletion(), cm.highlightActiveLine(), cm.highlightSelectionMatches(),
    cm.syntaxHighlighting(cm.defaultHighlightStyle, { fallback: true }),
    cm.StreamLanguage.define(cm.stex), cm.search(), cm.lintGutter(),
    cm.keymap.of([
      ...cm.closeBracketsKeymap, ...cm.defaultKeymap, ...cm.searchKeymap, ...cm.historyKeymap,
      ...cm.foldKeymap, ...cm.completionKeymap, cm.indentWithTab,
    ]),
    ...(options.extensions || []),
  ];
  if (typeof options.onChange === 'function') {
    extensions.push(cm.EditorView.updateListener.of((update) => {
      if (update.docChanged) options.onChange(update.state.doc.toString());
    }));
  }
  return new cm.EditorView({
    parent,
    state: cm.EditorState.create({ doc: options.text || '', extensions }),
  });
}

/**
 * Replaces the whole text without merging it into the undo history's last step.
 * @param {object} view EditorView
 * @param {string} text
 */
export function setEditorText(view, text) {
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
}
