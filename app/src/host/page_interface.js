// The page-side interface of the desktop host, injected into the top frame
// before any page script runs.
//
//   await window.__PARLEVO__.invoke('init_model', { modelType: 'base' });
//   const unlisten = await window.__PARLEVO__.listen('model_download', (e) => e.payload);
//
// Every invoke() settles exactly once: it resolves with the command's value or
// rejects with its error value (a bridge error text or an error object).
(() => {
  'use strict';
  if (window.__PARLEVO__) return;
  const channel = window.webkit.messageHandlers.parlevo;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const invoke = (command, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(JSON.stringify({ id, cmd: String(command), args }));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });

  const listen = async (event, callback) => {
    if (typeof callback !== 'function') throw new TypeError('listen: callback must be a function');
    const key = String(event);
    if (!listeners.has(key)) listeners.set(key, new Set());
    const entry = { callback };
    listeners.get(key).add(entry);
    return () => {
      listeners.get(key)?.delete(entry);
    };
  };

  // Called by the host, in the order replies and events were produced.
  const deliver = (message) => {
    if (message.kind === 'reply') {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.value);
    } else if (message.kind === 'event') {
      for (const { callback } of [...(listeners.get(message.event) ?? [])]) {
        try {
          callback({ event: message.event, payload: message.payload });
        } catch (error) {
          setTimeout(() => {
            throw error;
          });
        }
      }
    }
  };

  Object.defineProperty(window, '__PARLEVO_DELIVER__', { value: deliver });
  Object.defineProperty(window, '__PARLEVO__', {
    value: Object.freeze({ invoke, listen }),
    enumerable: true,
  });
})();
