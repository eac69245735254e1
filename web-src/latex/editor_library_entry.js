// Library script of the index page: CodeMirror 6 with the LaTeX stream mode,
// and Yjs with its awareness protocol and editor binding, as `__CM6__`.
import { EditorState, Compartment, StateEffect, StateField, Transaction } from '@codemirror/state';
import {
  EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter,
  drawSelection, Decoration, ViewPlugin, WidgetType, placeholder,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab, undo, redo } from '@codemirror/commands';
import {
  StreamLanguage, syntaxHighlighting, defaultHighlightStyle, foldGutter, foldKeymap,
  bracketMatching, indentOnInput,
} from '@codemirror/language';
import { stex } from '@codemirror/legacy-modes/mode/stex';
import { search, searchKeymap, openSearchPanel, highlightSelectionMatches } from '@codemirror/search';
import { linter, lintGutter, setDiagnostics } from '@codemirror/lint';
import {
  autocompletion, completionKeymap, closeBrackets, closeBracketsKeymap, snippetCompletion,
} from '@codemirror/autocomplete';
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import { yCollab, yUndoManagerKeymap } from 'y-codemirror.next';

globalThis.__CM6__ = {
  EditorState, Compartment, StateEffect, StateField, Transaction,
  EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter,
  drawSelection, Decoration, ViewPlugin, WidgetType, placeholder,
  defaultKeymap, history, historyKeymap, indentWithTab, undo, redo,
  StreamLanguage, syntaxHighlighting, defaultHighlightStyle, foldGutter, foldKeymap,
  bracketMatching, indentOnInput, stex,
  search, searchKeymap, openSearchPanel, highlightSelectionMatches,
  linter, lintGutter, setDiagnostics,
  autocompletion, completionKeymap, closeBrackets, closeBracketsKeymap, snippetCompletion,
  Y, awarenessProtocol, yCollab, yUndoManagerKeymap,
};
