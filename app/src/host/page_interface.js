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
  // Proves to the host that a request comes from this frame: frames of other
  // origins never see this script, so they cannot know it.
  const token = '__PARLEVO_BRIDGE_TOKEN__';
  const pending = new Map();
  const listeners = new Map();
  // Request ids stay unique across reloads of the page, so that a reply still on
  // its way to the page that asked can never settle a call of the next one.
  let nextId = Date.now() * 1024 + Math.floor(Math.random() * 1024);

  const invoke = (command, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(JSON.stringify({ token, id, cmd: String(command), args }));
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

  const host = (operation, args = {}) => invoke(`host:${operation}`, args);
  const bytes = (body) => (body instanceof Uint8Array ? Array.from(body) : body);
  const dialogOptions = (options = {}) => ({ title: options.title, kind: options.kind });

  const api = {
    invoke,
    listen,
    dialog: Object.freeze({
      open: (options = {}) => host('dialog.open', options),
      save: (options = {}) => host('dialog.save', options),
      message: (message, options) => host('dialog.message', { message: String(message), ...dialogOptions(options) }),
      ask: (message, options) => host('dialog.ask', { message: String(message), ...dialogOptions(options) }),
      confirm: (message, options) => host('dialog.confirm', { message: String(message), ...dialogOptions(options) }),
    }),
    http: Object.freeze({
      fetch: (url, request = {}) =>
        host('http.fetch', { url: String(url), method: request.method, headers: request.headers, body: bytes(request.body) }),
    }),
    fs: Object.freeze({
      readTextFile: (path) => host('fs.readTextFile', { path }),
      readBinaryFile: (path) => host('fs.readBinaryFile', { path }).then((list) => Uint8Array.from(list)),
      writeFile: (path, contents) => host('fs.writeFile', { path, contents: bytes(contents) }),
      readDir: (path) => host('fs.readDir', { path }),
      copyFile: (from, to) => host('fs.copyFile', { from, to }),
      createDir: (path, options = {}) => host('fs.createDir', { path, recursive: !!options.recursive }),
      removeDir: (path, options = {}) => host('fs.removeDir', { path, recursive: !!options.recursive }),
      removeFile: (path) => host('fs.removeFile', { path }),
      renameFile: (from, to) => host('fs.renameFile', { from, to }),
      exists: (path) => host('fs.exists', { path }),
    }),
    shell: Object.freeze({
      execute: (program, args = []) => host('shell.execute', { program, args }),
      spawn: (program, args = []) => host('shell.spawn', { program, args }),
      write: (id, data) => host('shell.write', { id, data: bytes(data) }),
      kill: (id) => host('shell.kill', { id }),
    }),
    opener: Object.freeze({
      open: (url) => host('opener.open', { url: String(url) }),
    }),
    event: Object.freeze({
      listen,
      unlisten: async (unlistenFn) => unlistenFn(),
      emit: (event, payload) => host('event.emit', { event: String(event), payload }),
    }),
    app: Object.freeze({
      getName: () => host('app.getName'),
      getVersion: () => host('app.getVersion'),
      getHostVersion: () => host('app.getHostVersion'),
    }),
  };

  Object.defineProperty(window, '__PARLEVO_DELIVER__', { value: deliver });
  Object.defineProperty(window, '__PARLEVO__', { value: Object.freeze(api), enumerable: true });
})();
