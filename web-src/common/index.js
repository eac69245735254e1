// What every area of the page shares: the host bridge and the window
// wrapper, reading tool answers, local storage, texts in the interface
// language, the status pill and dialogs, notices and small helpers.
export { findIpcInvoke, hostErrorText } from './host_ipc.js';
export { HostBridge, START_PAYLOAD_FALLBACK } from './host_bridge.js';
export { structuredOf, toolErrorText } from './tool_result.js';
export { makeHostWindow } from './host_window.js';
export { hostReadPdf, bytesFromHostBuffer } from './host_read_pdf.js';
export { installCompat, polyfillAt, cloneFallback } from './compat.js';
export { escapeHtml, formatBytes, baseName, setTextKeepingIcon, externalLinkUrl } from './helpers.js';
export { base64ToBytes, bytesToBase64, bytesToBase64Url } from './base64.js';
export { showCenterNotice } from './notice.js';
export { createStore, pageStore, memoryStore } from './storage.js';
export {
  LANGUAGES, normalizeLanguage, setLanguageSource, currentLanguage, isChinese, pairTextIn, catalogTextIn,
  fillPlaceholders, translateUiText, uiText, catalogText, catalogFormat,
} from './i18n.js';
export { CATALOG } from './catalog.js';
export { localizeBackendText, localizeCodedText } from './backend_texts.js';
export { OTHER_LANGUAGE_TEXTS, PARTIAL_LANGUAGES } from './other_languages.js';
export { addElementTexts, elementTextRows, SELECT_TEXTS, SELECTOR_TEXTS } from './text_tables.js';
export { isFailureText, statusDuration, feedbackReportText, configureStatus, showStatus } from './status.js';
export {
  NEW_PROJECT_TEMPLATES, dialogAnswer, configureDialogs, showDialog, confirmDialog, promptDialog,
  CLOSE_CONTROL_SELECTOR, dismissBackdrop, installModalDismiss,
} from './dialogs.js';
