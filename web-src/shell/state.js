/**
 * The page's one state record. Features change fields and then call the
 * drawing functions that depend on them; there is no change notification.
 * @returns {object}
 */
export function createWorkbenchState() {
  return {
    path: '',
    name: '',
    size: 0,
    mtime: 0,
    pdfDoc: null,
    numPages: 0,
    currentPage: 1,
    scale: 1.25,
    loading: false,
    pdfs: [],
    annotations: [],
    workspaceFolder: null,
    editorPrefs: { fontSize: 14, fontFamily: 'default-mono', lineHeight: 1.58, lineWrap: true },
  };
}
