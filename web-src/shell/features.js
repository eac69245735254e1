/**
 * The functions page features offer each other by name. The shell calls
 * what later features (the PDF viewer's tabs and zoom, the LaTeX editor,
 * the AI pane, the projects home, ...) provide; until a feature plugs its
 * function in, the call does nothing and answers the default below. Markup
 * rows that belong to a feature carry data-feature="name" and stay hidden
 * until that feature is provided.
 */

/** Name to the answer of a call while nothing provides it. */
export const FEATURE_DEFAULTS = Object.freeze({
  // LaTeX editor: false when unsaved edits could not be saved (or a save runs).
  saveBeforeLeaving: true,
  ensureCodeEditor: undefined,
  measureCodeEditor: undefined,
  refreshTexProject: undefined,
  openTexFile: undefined,
  applyEditorPrefs: undefined,
  refreshEditorPrefControls: undefined,
  clearCodeEditor: undefined,
  compileProject: undefined,
  // False when the answer names no source whose PDF could not be made.
  openSourceWithoutPdf: false,
  openEditorSearch: undefined,
  themeCodeEditor: undefined,
  languageCodeEditor: undefined,
  relabelPdfLinks: undefined,
  renderSourceOutline: undefined,
  checkTexEnv: undefined,
  renderTexEnvStatus: undefined,
  renderShareControls: undefined,
  renderShareButton: undefined,
  resetEditorProject: undefined,
  renderCompileLog: undefined,
  renderTexFileSelect: undefined,
  scheduleSourceOutline: undefined,
  saveTexFile: false,
  // The file a page restarted after its process died opens in the editor.
  resumeTexFile: undefined,
  syncTexForward: undefined,
  compileInBrowser: undefined,
  revealEditorLine: undefined,
  refreshEditorDiagnostics: undefined,
  // Rows of the markup shown once the editor, its compile, its TeX check
  // and its share mode are there.
  latexEditor: undefined,
  latexCompile: undefined,
  texEnv: undefined,
  shareMode: undefined,
  // PDF viewer beyond loading and drawing pages.
  refitPdfZoom: undefined,
  refitPdfTabDrawer: undefined,
  restorePdfTabs: undefined,
  storePdfTabs: undefined,
  renderPdfTabBar: undefined,
  openPdfFind: undefined,
  closePdfFind: false,
  pdfHistoryBack: undefined,
  pdfHistoryForward: undefined,
  hideLinkPreview: undefined,
  hideSelectionPill: undefined,
  // The viewer's jump history and drawing of one page, for SyncTeX.
  pushPdfHistory: undefined,
  renderPdfPage: undefined,
  closeAnnotationContextMenu: false,
  closeAnnotationComposer: false,
  openAnnotationComposer: undefined,
  saveSelectionHighlight: undefined,
  renderAnnotationMarkers: undefined,
  renderAllAnnotationMarkers: undefined,
  removeAnnotation: undefined,
  clearSentAnnotations: undefined,
  sendAnnotationsToAi: undefined,
  setBoxAnnotateMode: undefined,
  renderCommentsPanel: undefined,
  renderOutlinePanel: undefined,
  renderNotesFolderRow: undefined,
  renderPresenterButton: undefined,
  // AI pane and AI set-up.
  loadAiChatHistory: undefined,
  aiDocumentLoaded: undefined,
  renderAiThreadList: undefined,
  refitAiDrawer: undefined,
  restoreAiDrawer: undefined,
  anyAiJobRunning: false,
  openAiSettingsDialog: undefined,
  closeAiSettingsDialog: undefined,
  closeStyleDialog: false,
  hideSidebarAiBox: undefined,
  applyAiSettingsView: undefined,
  renderAiUsageStats: undefined,
  renderQuotaDisplays: undefined,
  refreshEnginePills: undefined,
  loadAiQuota: undefined,
  loadAiUsageStats: undefined,
  openStyleDialog: undefined,
  ensureCliSignedIn: undefined,
  refreshAgyInstallRow: undefined,
  renderAgyModelSelect: undefined,
  builtinAgyModels: undefined,
  // The settings row of the AI pane's opening on a request.
  aiAutoOpen: undefined,
  // Editor dialogs closed by Escape.
  closeProposalsDialog: false,
  closeHistoryDialog: false,
  closeNewFileDialog: false,
  // Projects home, feedback, collaboration.
  isProjectsHomeOpen: false,
  toggleProjectsHome: undefined,
  renderProjectsHome: undefined,
  recordRecentProjectNamed: undefined,
  openFeedbackForm: undefined,
  collabPendingWrites: false,
  // The leave guard of a room: true when leaving loses nothing.
  confirmLeaveCollab: true,
  updateCollabButton: undefined,
  // A connected room: its shared text of a file (undefined when the room
  // lacks it), a new file for the room, a disk text merged into the shared
  // one, and the room's project files as [relPath, text or bytes] pairs.
  collabRoomConnected: false,
  collabSharedText: undefined,
  collabAddFile: undefined,
  collabMergeDiskText: undefined,
  collabProjectFiles: undefined,
  leaveCollabRoom: undefined,
  applyCollabConfig: undefined,
  openCollabDialog: undefined,
  startLiveShare: undefined,
  reloadPdf: undefined,
  openNewFileDialog: undefined,
  // PDF reader (pdf area). What it asks of others: the source jump of a
  // point on a page (page, x, y in points from the top left, hint text),
  // the AI request and its project arguments, the AI pane's attachment
  // bar, and sharing a saved annotation with the collaboration room.
  syncTexInverse: undefined,
  sendAiRequest: undefined,
  aiChatScopeArgs: undefined,
  renderAiAttachBar: undefined,
  collabShareAnnotation: undefined,
  // What it offers beyond the names above: opening and showing documents,
  // pages, destinations and page texts, a page point under the pointer and
  // a marker at a point, the annotation prompt and the clipboard.
  openPdfDocument: undefined,
  showPdfDocument: undefined,
  goToPdfPage: undefined,
  goToPdfDestination: undefined,
  resolvePdfDestination: undefined,
  getPdfPageText: '',
  pdfPointAt: null,
  showPdfMarker: false,
  buildAnnotationPrompt: '',
  copyTextToClipboard: false,
  refreshAnnotations: undefined,
  syncPdfNativeFile: undefined,
  generatePdfBookmarksWithAi: undefined,
  autoReload: undefined,
  pdfNotes: '',
  // The shell's functions the PDF reader calls by name.
  openSidebar: undefined,
  refreshPdfHeadBar: undefined,
  openLocalFile: undefined,
  openLocalFolder: undefined,
  // The shell's own functions that other parts of the shell call by name.
  renderFileTree: undefined,
  selectSettingsTab: undefined,
  closeWorkspaceFolder: undefined,
  showEmptyNotice: undefined,
});

/**
 * @returns {{provide(name: string, fn: Function): void, has(name: string): boolean,
 *   call(name: string, ...args: *[]): *}}
 */
export function createFeatures() {
  const provided = new Map();
  return {
    provide(name, fn) {
      if (typeof fn === 'function') provided.set(name, fn);
    },
    has(name) {
      return provided.has(name);
    },
    /** The provided function's answer, or the default while none is provided. */
    call(name, ...args) {
      const fn = provided.get(name);
      if (fn) return fn(...args);
      return FEATURE_DEFAULTS[name];
    },
  };
}

/**
 * Shows the markup rows whose feature (any of a space-separated list) is
 * provided and hides the others.
 * @param {ParentNode} root
 * @param {{has(name: string): boolean}} features
 */
export function showFeatureRows(root, features) {
  for (const el of root.querySelectorAll('[data-feature]')) {
    const names = String(el.getAttribute('data-feature')).split(/\s+/).filter(Boolean);
    el.classList.toggle('feature-pending', !names.some((n) => features.has(n)));
  }
}
