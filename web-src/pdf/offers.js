// The names the PDF reader offers the other areas through the feature registry
// (shell/features.js), each provided when the area installs.
// web-src/testing/features.test.mjs holds this list to the provide calls and
// to the names the page calls.
export const OFFERS = Object.freeze([
  'openPdfDocument', 'showPdfDocument', 'reloadPdf', 'switchPdfTab', 'closePdfTab',
  'restorePdfTabs', 'storePdfTabs', 'renderPdfTabBar', 'refitPdfTabDrawer', 'refreshAnnotations',
  'autoReload', 'relabelPdfLinks', 'renderPdfPage', 'refitPdfZoom', 'goToPdfPage',
  'goToPdfDestination', 'resolvePdfDestination', 'pushPdfHistory', 'pdfHistoryBack',
  'pdfHistoryForward', 'hideLinkPreview', 'pdfPointAt', 'showPdfMarker', 'openExternalLink',
  'getPdfPageText', 'openPdfFind', 'closePdfFind', 'setBoxAnnotateMode', 'hideSelectionPill',
  'openAnnotationComposer', 'closeAnnotationComposer', 'captureRegionScreenshot',
  'renderAnnotationMarkers', 'renderAllAnnotationMarkers', 'closeAnnotationContextMenu',
  'renderCommentsPanel', 'removeAnnotation', 'clearSentAnnotations', 'sendAnnotationsToAi',
  'saveSelectionHighlight', 'buildAnnotationPrompt', 'copyTextToClipboard', 'renderOutlinePanel',
  'loadPdfBookmarks', 'syncPdfNativeFile', 'generatePdfBookmarksWithAi', 'startLiveShare',
  'renderShareButton', 'renderNotesFolderRow', 'pdfNotes', 'getPdfNotesDir', 'setPdfNotesDir',
]);
