/**
 * The first statements of the application script: desktop flags, reload
 * shortcut, window wrapper, fast PDF read, app-host record and the bridge.
 */
import { HostBridge, makeHostWindow, hostReadPdf } from '../common/index.js';
import { installReloadShortcut } from './reload_shortcut.js';

/**
 * @param {object} g the page's global object
 * @returns {{bridge: HostBridge, pdfjs: *, cm6: object, wasmTex: object}}
 */
export function installPageGlobals(g) {
  g.__STANDALONE_DESKTOP__ = true;
  g.__HOST_DESKTOP__ = true;
  installReloadShortcut(g);
  g.__HOST_WIN__ = makeHostWindow(g);
  g.__HOST_READ_PDF__ = (path, onProgress) => hostReadPdf(path, onProgress, g);
  const ext = g.__EXT_APPS__ && typeof g.__EXT_APPS__ === 'object' ? g.__EXT_APPS__ : {};
  ext.App = HostBridge;
  ext.applyDocumentTheme = (theme) => {
    if (g.document && g.document.documentElement) {
      g.document.documentElement.setAttribute('data-theme', String(theme));
    }
  };
  ext.applyHostStyleVariables = () => {};
  g.__EXT_APPS__ = ext;
  return {
    bridge: new HostBridge({ name: 'Vorlith', version: '1.1.0' }, {}),
    pdfjs: g.__PDFJS__,
    cm6: g.__CM6__ || {},
    wasmTex: g.__WASMTEX__ || {},
  };
}
