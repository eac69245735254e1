export { editorLibrary, createLatexEditor, setEditorText } from './codemirror.js';
