// The names the LaTeX editor offers the other areas through the feature registry
// (shell/features.js), each provided when the area installs.
// web-src/testing/features.test.mjs holds this list to the provide calls and
// to the names the page calls.
export const OFFERS = Object.freeze([
  'ensureCodeEditor', 'measureCodeEditor', 'applyEditorPrefs', 'refreshEditorPrefControls',
  'clearCodeEditor', 'themeCodeEditor', 'languageCodeEditor', 'openEditorSearch',
  'revealEditorLine', 'getEditorText', 'setEditorText', 'saveBeforeLeaving', 'refreshTexProject',
  'openTexFile', 'saveTexFile', 'renderTexFileSelect', 'resetEditorProject', 'openNewFileDialog',
  'closeNewFileDialog', 'compileProject', 'openSourceWithoutPdf', 'latexCompile',
  'compileInBrowser', 'renderCompileLog', 'refreshEditorDiagnostics', 'checkTexEnv', 'texEnv',
  'installTinyTex', 'renderTexEnvStatus', 'syncTexForward', 'syncTexInverse', 'renderShareControls',
  'shareMode', 'openProposalsDialog', 'closeProposalsDialog', 'openSnapshotHistory',
  'closeHistoryDialog', 'renderSourceOutline', 'scheduleSourceOutline', 'latexEditor',
  'resumeTexFile',
]);
