// Library script of the index page: CodeMirror 6 with the LaTeX stream mode,
// and Yjs with its awareness protocol and editor binding, as `__CM6__`.
import {
  EditorState, EditorSelection, Compartment, StateEffect, StateField, Transaction, Prec,
} from '@codemirror/state';
import {
  EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter, highlightSpecialChars,
  drawSelection, rectangularSelection, crosshairCursor, Decoration, ViewPlugin, WidgetType, placeholder, tooltips,
} from '@codemirror/view';
import {
  defaultKeymap, history, historyKeymap, indentWithTab, undo, redo, insertNewlineAndIndent,
} from '@codemirror/commands';
import {
  StreamLanguage, syntaxHighlighting, defaultHighlightStyle, HighlightStyle, foldGutter, foldKeymap,
  foldService, codeFolding, bracketMatching, indentOnInput,
} from '@codemirror/language';
import { tags } from '@lezer/highlight';
import { stex } from '@codemirror/legacy-modes/mode/stex';
import {
  search, searchKeymap, openSearchPanel, closeSearchPanel, searchPanelOpen, highlightSelectionMatches,
} from '@codemirror/search';
import { linter, lintGutter, setDiagnostics } from '@codemirror/lint';
import {
  autocompletion, completionKeymap, closeBrackets, closeBracketsKeymap, snippetCompletion, snippet,
  startCompletion, currentCompletions, insertCompletionText, pickedCompletion,
} from '@codemirror/autocomplete';
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import { yCollab, yUndoManagerKeymap } from 'y-codemirror.next';

globalThis.__CM6__ = {
  EditorState, EditorSelection, Compartment, StateEffect, StateField, Transaction, Prec,
  EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter, highlightSpecialChars,
  drawSelection, rectangularSelection, crosshairCursor, Decoration, ViewPlugin, WidgetType, placeholder, tooltips,
  defaultKeymap, history, historyKeymap, indentWithTab, undo, redo, insertNewlineAndIndent,
  StreamLanguage, syntaxHighlighting, defaultHighlightStyle, HighlightStyle, foldGutter, foldKeymap,
  foldService, codeFolding, bracketMatching, indentOnInput, tags, stex,
  search, searchKeymap, openSearchPanel, closeSearchPanel, searchPanelOpen, highlightSelectionMatches,
  linter, lintGutter, setDiagnostics,
  autocompletion, completionKeymap, closeBrackets, closeBracketsKeymap, snippetCompletion, snippet,
  startCompletion, currentCompletions, insertCompletionText, pickedCompletion,
  Y, awarenessProtocol, yCollab, yUndoManagerKeymap,
};
