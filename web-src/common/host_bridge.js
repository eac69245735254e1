/**
 * HostBridge: the one object through which page features reach the back
 * end's tools, plus the start payload.
 */
import { findIpcInvoke } from './host_ipc.js';

/** What the page shows when the start payload cannot be fetched. */
export const START_PAYLOAD_FALLBACK = Object.freeze({
  path: null, name: null, size: 0, mtime: 0, pdfs: [], annotations: [],
});

export class HostBridge {
  /**
   * Both arguments are accepted for the app-host interface and ignored.
   * @param {object} [_appInfo]
   * @param {object} [_options]
   * @param {object} [deps] test seams: {global, setTimeout, console}
   */
  constructor(_appInfo, _options, deps = {}) {
    /** @type {null|Function} never called by the bridge */
    this.ontoolinput = null;
    /** @type {null|Function} receives {structuredContent: payload} once after connect() */
    this.ontoolresult = null;
    /** @type {null|Function} never called by the bridge */
    this.onhostcontextchanged = null;
    this._g = deps.global || globalThis;
    this._setTimeout = deps.setTimeout || ((fn, ms) => this._g.setTimeout(fn, ms));
    this._console = deps.console || console;
  }

  /**
   * Fetches the start payload and hands it to `ontoolresult` on a later turn.
   * @param {{resume?: boolean}} [args] resume: the page came back after its
   *   process died and asks for what it had open
   * @returns {Promise<void>}
   */
  async connect(args = {}) {
    const invoke = findIpcInvoke(this._g);
    let payload;
    try {
      payload = await invoke('get_initial_payload', args && typeof args === 'object' ? args : {});
    } catch (err) {
      this._console.error('[host] get_initial_payload failed:', err);
      payload = { ...START_PAYLOAD_FALLBACK, pdfs: [], annotations: [] };
    }
    this._setTimeout(() => {
      if (typeof this.ontoolresult === 'function') this.ontoolresult({ structuredContent: payload });
    }, 0);
  }

  /** @returns {{theme: 'dark'|'light', styles: {variables: object}}} */
  getHostContext() {
    let dark = false;
    try {
      dark = !!(this._g.matchMedia && this._g.matchMedia('(prefers-color-scheme: dark)').matches);
    } catch (_) {
      dark = false;
    }
    return { theme: dark ? 'dark' : 'light', styles: { variables: {} } };
  }

  /** No message posting or model context: the page takes its desktop paths. */
  getHostCapabilities() {
    return { serverTools: {}, openLinks: {} };
  }

  /**
   * Calls a tool through dispatch_tool. Tool failures resolve (isError);
   * only a failed IPC call rejects.
   * @param {{name: string, arguments?: object}} call
   * @returns {Promise<object>} the tool's ToolResult
   */
  async callServerTool(call) {
    const invoke = findIpcInvoke(this._g);
    const name = call ? call.name : undefined;
    const args = call && call.arguments !== undefined ? call.arguments : {};
    return invoke('dispatch_tool', { name, arguments: args });
  }

  /**
   * Opens a web address in the system browser.
   * @param {{url?: string}} link
   * @returns {Promise<void>} rejects with the back end's text
   */
  async openLink(link) {
    const invoke = findIpcInvoke(this._g);
    const url = link && link.url !== undefined && link.url !== null ? String(link.url) : '';
    await invoke('open_external_url', { url });
  }

  /** There is no chat host to post to. */
  async sendMessage() {
    return { isError: true };
  }

  async updateModelContext() {
    return {};
  }
}
