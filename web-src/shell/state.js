/**
 * `WorkbenchState`: the page's one state record. Each field group belongs to
 * the feature named above it; a feature changes its own fields and then
 * calls the drawing functions that depend on them (there is no change
 * notification). Fields a later feature fills in ("set later") are absent
 * until it writes them; readers treat absent as false, empty or zero.
 * @returns {object}
 */
export function createWorkbenchState() {
  return {
    // Document and PDF view (pdf area: loading, tabs, rendering, zoom).
    path: null,
    name: null,
    mtime: 0,
    size: 0,
    pdfs: [],
    pdfDoc: null,
    numPages: 0,
    currentPage: 1,
    scale: 1.25,
    fitWidth: true,
    basePageWidth: 595,
    basePageHeight: 842,
    loading: false,
    autoReload: true,
    pageRenderState: new Map(),
    destCache: new Map(),
    pdfBytesCache: new Map(),
    openPdfTabs: [],
    activePdfTabId: '',
    pdfDrawerOpen: false,
    backStack: [],
    forwardStack: [],
    hoverPreviewEnabled: true,
    previewPageCache: new Map(),
    activePreviewTarget: null,

    // Find in PDF (pdf area).
    pdfFind: {
      open: false, query: '', caseSensitive: false, matches: [], activeIndex: -1, pageTextCache: new Map(), searchSeq: 0,
    },

    // Annotations (pdf area: capture, composer, markers, list).
    annotations: [],
    thumbDataUrls: new Map(),
    annMetaCache: new Map(),
    annotateMode: true,
    draftAnnotation: null,
    pendingSelection: null,

    // Workspace, modes and layout (shell: panes, sidebar, start-up).
    workspaceMode: 'ai_auto',
    viewMode: 'pdf',
    layout: null,
    workspaceFolder: null,
    collapsedFolders: new Set(),
    _fetchingTexTree: false,

    // Sharing (live share link, share mode and proposals).
    shareMode: 'readonly',
    pendingProposalsCount: 0,
    // liveShare: set later

    // Appearance and chrome (shell: language, theme, bars).
    // uiLang, autoHideTopbar, autoHideSubbar: set later
    chatFontSize: 12.5,
    centeredWidePanes: true,

    // AI chat (ai area: threads, requests, reply notes).
    aiThreads: [],
    activeAiThreadId: '',
    aiDrawerOpen: false,
    aiDrawerUserToggled: false,
    aiNoProject: false,
    aiProjectFolder: '',
    aiProjectName: '',
    aiChatStoragePath: '',
    aiJobsByThread: {},
    aiUnreadThreadIds: new Set(),
    aiThreadDrafts: new Map(),
    aiChatMessages: [],
    aiReplyNotes: [],
    aiChatQuotes: [],
    aiSelDraft: null,
    // editingAiMsgIdx: set later

    // AI setup (setup area: AI settings dialog, quota).
    agyFound: false,
    agyModel: '',
    agyModelsCache: [],
    aiExtraDirs: [],
    // claudeCliFound, codexCliFound, geminiCliFound, aiConfiguredProvider,
    // aiQuotaGroups, aiUsageStats: set later

    // LaTeX editor (latex area: editor, project files, compile, proposals).
    editor: {
      hasTex: false,
      projectRoot: null,
      projectRootName: '',
      mainTex: null,
      files: [],
      relPath: null,
      diskContent: '',
      diskHash: '',
      mtime: 0,
      dirty: false,
      // "Keep Mine" after a conflict: the next save overwrites, once confirmed.
      keepMine: false,
      saving: false,
      compiling: false,
      projectLabels: [],
      bibKeys: [],
      proposeDrafts: new Map(),
      lastCompile: null,
      logTab: 'problems',
      logDrawerOpen: false,
      cmView: null,
      prefsLoaded: false,
      prefs: { fontSize: 14, fontFamily: 'default-mono', customFont: '', lineHeight: 1.58, lineWrap: true },
    },
  };
}
