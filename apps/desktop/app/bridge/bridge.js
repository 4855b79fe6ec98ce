// The page's side of the bridge, injected into the program's own page
// before its scripts run: window.__KESTRABEL__ with invoke, listen, dialogs,
// window calls, the user's Documents folder and asset addresses. Every call settles exactly once: with
// the command's value, or rejected with the error text itself.
(() => {
  'use strict';
  if (location.protocol !== 'kestrabel:' || window.__KESTRABEL__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrabel;

  const post = (message) => {
    if (!channel) return Promise.reject('the bridge is not available');
    return channel.postMessage(JSON.stringify(message)).then(
      (text) => {
        const envelope = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(envelope, 'ok')) return envelope.ok;
        throw String(envelope.err);
      },
      (error) => {
        throw typeof error === 'string' ? error : String((error && error.message) || error);
      });
  };

  // Events that came before anyone listened wait for the first listener.
  const listeners = new Map();
  const waiting = new Map();
  const emit = (name, payload) => {
    const set = listeners.get(name);
    if (!set || set.size === 0) {
      if (!waiting.has(name)) waiting.set(name, []);
      waiting.get(name).push(payload);
      return;
    }
    for (const handler of [...set]) {
      try { handler({ event: name, payload }); } catch (e) { setTimeout(() => { throw e; }); }
    }
  };
  const listen = (name, handler) => {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    const early = waiting.get(name);
    if (early) {
      waiting.delete(name);
      for (const payload of early) emit(name, payload);
    }
    return Promise.resolve(() => { listeners.get(name).delete(handler); });
  };

  const assetUrl = (path) =>
    'kestrabel-asset://localhost' +
    String(path).split('/').map((part) => encodeURIComponent(part)).join('/');

  const bridge = Object.freeze({
    invoke: (cmd, args = {}) => post({ kind: 'invoke', cmd, args }),
    listen,
    dialog: Object.freeze({
      open: (options = {}) => post({ kind: 'dialog', op: 'open', options }),
      save: (options = {}) => post({ kind: 'dialog', op: 'save', options }),
      message: (message, options = {}) => post({ kind: 'dialog', op: 'message', options: { ...options, message } }),
      confirm: (message, options = {}) => post({ kind: 'dialog', op: 'confirm', options: { ...options, message } }),
    }),
    window: Object.freeze({
      setTitle: (title) => post({ kind: 'window', op: 'set_title', title: String(title) }),
      startDragging: () => post({ kind: 'window', op: 'start_dragging' }),
    }),
    path: Object.freeze({
      documents: () => post({ kind: 'path', op: 'documents' }),
    }),
    assetUrl,
  });
  Object.defineProperty(window, '__KESTRABEL__', { value: bridge });
  Object.defineProperty(window, '__kestrabel_emit', { value: emit });
})();
