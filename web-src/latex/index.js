// The LaTeX editor area's offered functions.
export { installLatexEditor } from './install.js';
export { editorLibrary } from './codemirror.js';
export { ensureCodeEditor, setEditorText, getEditorText, revealEditorLine, openEditorSearch, applyEditorPrefs } from './editor.js';
export { refreshTexProject, openTexFile, saveTexFile, saveBeforeLeaving } from './project.js';
export { compileProject, renderCompileLog, refreshEditorDiagnostics } from './compile.js';
export { syncTexForward, syncTexInverse } from './synctex.js';
export { countWords } from './word_count.js';
export { diskSyncEdit } from './watch_rules.js';
