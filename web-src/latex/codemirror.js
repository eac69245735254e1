/**
 * The one module that talks to CodeMirror (from the index page's `__CM6__`).
 * It builds the LaTeX editor with its extensions, slots, keys, folds and
 * theme, and hands the rest of the area a small handle, so no CodeMirror
 * object leaves this file.
 */
import { texFoldLines, autoEndInsertion } from './tex_structure.js';
import { editorThemeSpec, syntaxColours } from './editor_theme.js';
import { librarySnippetText } from './completion_table.js';
import { editorPhrases } from './editor_phrases.js';

/** How long a revealed line stays marked. */
export const FLASH_MS = 1700;
export const MAX_RENDERED_OPTIONS = 40;
// The completion regexes look at no more than this much text before the cursor.
const COMPLETION_WINDOW = 4000;

/**
 * @param {object} [g]
 * @returns {object} the editor library record
 */
export function editorLibrary(g = globalThis) {
  const cm = g.__CM6__;
  if (!cm || typeof cm.EditorView !== 'function') throw new Error('Editor library is not loaded');
  return cm;
}

function themeExtension(cm, name) {
  const spec = editorThemeSpec(name);
  const style = cm.HighlightStyle.define(syntaxColours(name).map(([names, css]) => ({ tag: names.map((n) => cm.tags[n]), ...css })));
  return [
    cm.EditorView.theme(spec, { dark: name === 'dark' }),
    cm.syntaxHighlighting(style),
    cm.syntaxHighlighting(cm.defaultHighlightStyle, { fallback: true }),
  ];
}

function flashField(cm) {
  const flash = cm.StateEffect.define();
  const clear = cm.StateEffect.define();
  const mark = cm.Decoration.line({ class: 'cm-synctex-flash' });
  const field = cm.StateField.define({
    create: () => cm.Decoration.none,
    update(set, tr) {
      let next = set.map(tr.changes);
      for (const e of tr.effects) {
        if (e.is(flash)) next = cm.Decoration.set([mark.range(e.value)]);
        else if (e.is(clear)) next = cm.Decoration.none;
      }
      return next;
    },
    provide: (f) => cm.EditorView.decorations.from(f),
  });
  return { flash, clear, field };
}

function docLines(doc) {
  return { lines: doc.lines, text: (n) => doc.line(n).text };
}

/**
 * The completion library's result for the area's completion answer.
 * @param {object} cm
 * @param {(at: object) => (null|object)} source the area's pure completion
 */
function completionSource(cm, source) {
  return (context) => {
    const { state, pos } = context;
    const before = state.sliceDoc(Math.max(0, pos - COMPLETION_WINDOW), pos);
    const answer = source({
      before, pos,
      fullBefore: () => state.sliceDoc(0, pos),
      text: () => state.doc.toString(),
    });
    if (!answer) return null;
    const closingBrace = (view, to) => (answer.closesBrace && view.state.sliceDoc(to, to + 1) === '}' ? to + 1 : to);
    const options = answer.options.map((o) => {
      const option = { label: o.label, type: o.type, detail: o.detail };
      if (typeof o.boost === 'number') option.boost = o.boost;
      if (o.template) {
        const apply = cm.snippet(librarySnippetText(o.template));
        option.apply = (view, completion, from, to) => apply(view, completion, from, closingBrace(view, to));
      } else if (o.apply) {
        option.apply = (view, completion, from, to) => view.dispatch({
          ...cm.insertCompletionText(view.state, o.apply, from, closingBrace(view, to)),
          annotations: cm.pickedCompletion.of(completion),
        });
      }
      return option;
    });
    return { from: answer.from, options, validFor: answer.validFor };
  };
}

/**
 * A LaTeX editor inside `parent`.
 * @param {HTMLElement} parent
 * @param {{doc?: string, theme?: 'light'|'dark', lineWrap?: boolean, lang?: string, completions: Function,
 *   onChange: (programmatic: boolean) => void,
 *   keys: {fontStep: (delta: number) => void, fontReset: () => void, compile: () => void, save: () => void,
 *     syncForward: () => void, findReplace: () => void}}} options
 * @returns {object} the editor handle
 */
export function createLatexEditor(parent, options) {
  const cm = editorLibrary();
  const themeSlot = new cm.Compartment();
  const wrapSlot = new cm.Compartment();
  const historySlot = new cm.Compartment();
  // The fold gutter draws its tooltips once: it is rebuilt with the phrases.
  const phraseSlot = new cm.Compartment();
  const phrased = (lang) => {
    const table = editorPhrases(lang);
    return table ? [cm.EditorState.phrases.of(table), cm.foldGutter()] : [cm.foldGutter()];
  };
  const flash = flashField(cm);
  const plainHistory = () => [cm.history(), cm.keymap.of(cm.historyKeymap)];
  let historyBinding = plainHistory;
  let programmatic = false;
  let flashTimer = null;
  const keys = options.keys;
  const run = (fn) => () => {
    fn();
    return true;
  };
  const autoEnd = (view) => {
    const sel = view.state.selection.main;
    const line = view.state.doc.lineAt(sel.head);
    const next = line.number < view.state.doc.lines ? view.state.doc.line(line.number + 1).text : null;
    const change = autoEndInsertion({ lineText: line.text, column: sel.head - line.from, nextLineText: next, selectionEmpty: sel.empty });
    if (!change) return false;
    view.dispatch({
      changes: { from: sel.head, insert: change.insert },
      selection: { anchor: sel.head + change.cursorOffset },
      scrollIntoView: true,
      userEvent: 'input',
    });
    return true;
  };
  const pageKeys = [
    { key: 'Mod-h', run: run(keys.findReplace) },
    { key: 'Mod-=', run: run(() => keys.fontStep(1)) },
    { key: 'Mod-+', run: run(() => keys.fontStep(1)) },
    { key: 'Mod--', run: run(() => keys.fontStep(-1)) },
    { key: 'Mod-0', run: run(keys.fontReset) },
    { key: 'Mod-s', run: run(keys.compile) },
    { key: 'Mod-Shift-s', run: run(keys.save) },
    { key: 'Mod-Alt-j', run: run(keys.syncForward) },
  ].map((k) => ({ ...k, preventDefault: true }));
  const extensions = [
    cm.lineNumbers(),
    cm.highlightActiveLineGutter(),
    cm.highlightSpecialChars(),
    historySlot.of(historyBinding()),
    phraseSlot.of(phrased(options.lang)),
    cm.drawSelection(),
    cm.EditorState.allowMultipleSelections.of(true),
    cm.indentOnInput(),
    cm.bracketMatching(),
    cm.closeBrackets(),
    cm.rectangularSelection(),
    cm.crosshairCursor(),
    cm.highlightActiveLine(),
    cm.highlightSelectionMatches(),
    cm.search({ top: true }),
    cm.lintGutter(),
    cm.codeFolding(),
    cm.foldService.of((state, from) => {
      const line = state.doc.lineAt(from);
      const fold = texFoldLines(docLines(state.doc), line.number);
      return fold ? { from: line.to, to: state.doc.line(fold.to).to } : null;
    }),
    cm.StreamLanguage.define(cm.stex),
    themeSlot.of(themeExtension(cm, options.theme)),
    wrapSlot.of(options.lineWrap ? cm.EditorView.lineWrapping : []),
    cm.autocompletion({
      override: [completionSource(cm, options.completions)],
      activateOnTyping: true,
      maxRenderedOptions: MAX_RENDERED_OPTIONS,
      closeOnBlur: true,
      // The library's type icons are glyphs the page's fonts lack: empty boxes.
      icons: false,
    }),
    // The host contains its layout and clips; completion and lint tooltips
    // live on the page's body so they can reach over the pane's edge.
    cm.tooltips({ parent: parent.ownerDocument.body }),
    flash.field,
    cm.keymap.of([
      ...pageKeys,
      { key: 'Enter', run: autoEnd },
      ...cm.closeBracketsKeymap, ...cm.defaultKeymap, ...cm.searchKeymap, ...cm.foldKeymap, ...cm.completionKeymap,
      cm.indentWithTab,
    ]),
    cm.EditorView.updateListener.of((update) => {
      if (update.docChanged) options.onChange(programmatic);
    }),
  ];
  const view = new cm.EditorView({ parent, state: cm.EditorState.create({ doc: options.doc || '', extensions }) });

  const lineCol = (pos) => {
    const line = view.state.doc.lineAt(pos);
    return { line: line.number, column: pos - line.from + 1 };
  };

  return {
    /** The editor's root element, for listeners on it. */
    dom: view.dom,
    getText: () => view.state.doc.toString(),
    /** The document's length in UTF-16 units, without building its text. */
    length: () => view.state.doc.length,
    lineCount: () => view.state.doc.lines,
    /**
     * Replaces the whole document; the replacement leaves no undo step.
     * @param {string} text
     * @param {{preserveCursor?: boolean}} [opts]
     */
    setText(text, opts = {}) {
      const old = view.state.selection.main.head;
      const value = String(text === undefined || text === null ? '' : text);
      programmatic = true;
      try {
        // The history leaves in the same transaction as the old text, so the
        // replacement is recorded nowhere; the binding then starts afresh.
        view.dispatch({
          changes: { from: 0, to: view.state.doc.length, insert: value },
          selection: { anchor: opts.preserveCursor ? Math.min(old, value.length) : 0 },
          effects: historySlot.reconfigure([]),
        });
        view.dispatch({ effects: historySlot.reconfigure(historyBinding()) });
      } finally {
        programmatic = false;
      }
    },
    /** The cursor's line and 1-based column. */
    cursor: () => lineCol(view.state.selection.main.head),
    /** Puts the cursor on line n, centres and marks it. */
    revealLine(n) {
      const count = view.state.doc.lines;
      const line = view.state.doc.line(Math.min(Math.max(1, Math.floor(Number(n)) || 1), count));
      view.dispatch({
        selection: { anchor: line.from },
        effects: [cm.EditorView.scrollIntoView(line.from, { y: 'center' }), flash.flash.of(line.from)],
      });
      view.focus();
      if (flashTimer !== null) clearTimeout(flashTimer);
      flashTimer = setTimeout(() => {
        flashTimer = null;
        view.dispatch({ effects: flash.clear.of(null) });
      }, FLASH_MS);
    },
    /** The flashed line, or 0: for the window tests. */
    flashedLine() {
      const set = view.state.field(flash.field);
      let at = 0;
      set.between(0, view.state.doc.length, (from) => {
        at = view.state.doc.lineAt(from).number;
      });
      return at;
    },
    openSearch({ focusReplace = false } = {}) {
      view.focus();
      cm.openSearchPanel(view);
      if (focusReplace) {
        requestAnimationFrame(() => {
          const field = view.dom.querySelector('.cm-search input[name=replace]');
          if (field) {
            field.focus();
            field.select();
          }
        });
      }
    },
    /** @param {Array<{line: number, severity: string, message: string}>} list */
    setDiagnostics(list) {
      const doc = view.state.doc;
      const diagnostics = list.map((d) => {
        const line = doc.line(Math.min(Math.max(1, d.line), doc.lines));
        return { from: line.from, to: line.to, severity: d.severity, message: d.message };
      });
      view.dispatch(cm.setDiagnostics(view.state, diagnostics));
    },
    setTheme(name) {
      view.dispatch({ effects: themeSlot.reconfigure(themeExtension(cm, name)) });
    },
    /** Redraws the library's own texts in `lang`. */
    setLanguage(lang) {
      view.dispatch({ effects: phraseSlot.reconfigure(phrased(lang)) });
    },
    setLineWrap(on) {
      view.dispatch({ effects: wrapSlot.reconfigure(on ? cm.EditorView.lineWrapping : []) });
    },
    measure: () => view.requestMeasure(),
    focus: () => view.focus(),
    hasFocus: () => view.hasFocus,
    /**
     * The line and column under a pointer: the gutter gives its line at
     * column 1.
     * @returns {{line: number, column: number}|null}
     */
    positionAt(clientX, clientY, inGutter) {
      if (inGutter) {
        const block = view.lineBlockAtHeight(clientY - view.documentTop);
        return block ? { line: view.state.doc.lineAt(block.from).number, column: 1 } : null;
      }
      const pos = view.posAtCoords({ x: clientX, y: clientY });
      return pos === null ? null : lineCol(pos);
    },
    /** The scroller, which a wheel on the area around the editor scrolls. */
    scroller: view.scrollDOM,
    /**
     * What fills the history slot: the plain undo history, or (in a room)
     * the binding a collaboration feature gives. null puts back the plain one.
     * @param {(null|(() => Array))} factory
     */
    setHistoryBinding(factory) {
      historyBinding = typeof factory === 'function' ? factory : plainHistory;
      view.dispatch({ effects: historySlot.reconfigure(historyBinding()) });
    },
    /** Types text at the cursor as a user would: for the window tests and the benchmark. */
    typeText(text) {
      const sel = view.state.selection.main;
      view.dispatch({ changes: { from: sel.from, to: sel.to, insert: text }, selection: { anchor: sel.from + text.length }, userEvent: 'input.type' });
    },
    /** Moves the cursor: for the window tests and the benchmark. */
    setCursor(line, column = 1) {
      const l = view.state.doc.line(Math.min(Math.max(1, line), view.state.doc.lines));
      view.dispatch({ selection: { anchor: Math.min(l.to, l.from + Math.max(0, column - 1)) }, scrollIntoView: true });
    },
    destroy: () => view.destroy(),
  };
}
