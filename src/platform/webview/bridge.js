// Host bridge, injected at document start into every page of the
// application's own origin (kestrova://localhost), top frame only.
//
// API offered to the pages (every call returns a Promise):
//
//   __HOST__.core.invoke(command, args = {})   IPC command; resolves with the
//   __HOST__.invoke(command, args = {})        JSON answer, rejects with the
//                                              back end's error text.
//       "read_pdf_bytes" resolves with an ArrayBuffer (the file's bytes).
//   __HOST__.event.emit(name, payload)         event to the listeners of every
//                                              page of every window.
//   __HOST__.event.listen(name, handler)       resolves with unlisten();
//                                              handler receives {event, payload}.
//   __HOST__.window.getCurrentWindow()         this page's window (sync), with
//       .label
//       .minimize() .maximize() .unmaximize() .toggleMaximize() .close()
//       .startDragging() .isMaximized() -> bool .setTitle(text)
//       .setFullscreen(bool) .isFullscreen() -> bool
//       .onResized(handler) -> Promise<unlisten()>; handler gets
//                                {payload: {width, height}} in physical pixels.
//     Which of these a window may call is its permission list; a refused
//     call rejects with a text naming the command.
//   __HOST_INTERNALS__.invoke(command, args)   same as core.invoke.
//
// Messages travel through window.webkit.messageHandlers.kestrova (JSON text
// both ways); byte answers through fetch on the page scheme, since binary
// data does not survive script-message replies.
(function () {
  'use strict';
  if (window.__HOST__) return;
  const LABEL = __KESTROVA_WINDOW_LABEL__;
  const BYTE_COMMANDS = new Set(['read_pdf_bytes']);
  const post = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrova;

  function invoke(command, args) {
    const payload = (args === undefined || args === null) ? {} : args;
    if (BYTE_COMMANDS.has(command)) return fetchBytes(command, payload);
    if (!post) return Promise.reject('Host IPC is not available');
    let text;
    try {
      text = JSON.stringify({ cmd: String(command), args: payload });
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return post.postMessage(text).then(
      (reply) => (reply === undefined || reply === null || reply === '') ? null : JSON.parse(reply),
      (err) => { throw (err && err.message !== undefined) ? err.message : String(err); });
  }

  async function fetchBytes(command, args) {
    const url = '/__ipc/' + encodeURIComponent(command) + '?args=' + encodeURIComponent(JSON.stringify(args));
    let response;
    try {
      response = await fetch(url, { cache: 'no-store' });
    } catch (e) {
      throw String(e && e.message || e);
    }
    if (!response.ok) throw await response.text();
    const type = response.headers.get('Content-Type') || '';
    if (type.startsWith('application/json')) return response.json();
    return response.arrayBuffer();
  }

  const listeners = new Map();  // event name -> Map(id -> handler)
  let nextId = 1;

  function listen(name, handler) {
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(id);
    });
  }

  // Called by the native side for every emitted event.
  function dispatch(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const handler of Array.from(set.values())) {
      try {
        handler({ event: name, payload: payload, windowLabel: LABEL });
      } catch (e) {
        console.error('[host] event listener failed:', e);
      }
    }
  }

  const windowCommand = (name) => (args) => invoke('plugin:window|' + name, args || {});
  const currentWindow = Object.freeze({
    label: LABEL,
    minimize: () => windowCommand('minimize')(),
    maximize: () => windowCommand('maximize')(),
    unmaximize: () => windowCommand('unmaximize')(),
    toggleMaximize: () => windowCommand('toggle_maximize')(),
    close: () => windowCommand('close')(),
    startDragging: () => windowCommand('start_dragging')(),
    isMaximized: () => windowCommand('is_maximized')(),
    isFullscreen: () => windowCommand('is_fullscreen')(),
    setFullscreen: (on) => windowCommand('set_fullscreen')({ value: !!on }),
    setTitle: (title) => windowCommand('set_title')({ value: String(title) }),
    onResized: (handler) => listen('host://resize/' + LABEL, handler),
  });

  const host = Object.freeze({
    core: Object.freeze({ invoke }),
    invoke,
    event: Object.freeze({
      emit: (name, payload) => invoke('plugin:event|emit', { event: String(name), payload: payload === undefined ? null : payload }),
      listen,
    }),
    window: Object.freeze({ getCurrentWindow: () => currentWindow }),
  });

  Object.defineProperty(window, '__HOST__', { value: host, writable: false, configurable: false });
  Object.defineProperty(window, '__HOST_INTERNALS__', {
    value: Object.freeze({ invoke, dispatch, metadata: { currentWindow: { label: LABEL } } }),
    writable: false,
    configurable: false,
  });
})();
