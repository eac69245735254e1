// What every area of the page shares: the host bridge and the window
// wrapper, reading tool answers, notices and small helpers.
export { findIpcInvoke, hostErrorText } from './host_ipc.js';
export { HostBridge, START_PAYLOAD_FALLBACK } from './host_bridge.js';
export { structuredOf, toolErrorText } from './tool_result.js';
export { makeHostWindow } from './host_window.js';
export { hostReadPdf, bytesFromHostBuffer } from './host_read_pdf.js';
export { installCompat, polyfillAt, cloneFallback } from './compat.js';
export { escapeHtml, formatBytes, base64ToBytes, baseName } from './helpers.js';
export { showCenterNotice, showStatus } from './notice.js';
