// Gangway client: the web application's side of the bridge.
//
// Loaded as an ES module (the host serves it at /__gangway/gangway.js and puts
// it in front of the application's own scripts). It connects by itself to
// the bridge WebSocket of the page's origin and exposes each plugin under its
// jsName, as named exports and as window.Gangway.Plugins:
//
//   const info = await App.getInfo();                       // resolves with the data
//   await Filesystem.readFileInChunks({ path, chunkSize }, (data, error) => { ... });
//   const handle = await App.addListener('pause', () => { ... });
//   handle.remove();                                         // harmless twice
//
// A rejection is an Error whose message and code are the native side's.

const BRIDGE_PATH = '/__gangway/bridge';
const PLUGIN_NAMES = ['App', 'Filesystem', 'Media', 'SplashScreen', 'Share'];
const RECONNECT_DELAY_MS = 1000;

/** An answer's rejection: `message` and `code` exactly as the native side gave them. */
export class GangwayError extends Error {
  constructor(message, code, data) {
    super(message);
    this.name = 'GangwayError';
    if (code !== undefined) this.code = code;
    if (data !== undefined) this.data = data;
  }
}

let socket = null;
let connected = false;
let nextId = 1;
const outbox = [];
const pending = new Map(); // id -> { resolve, reject, callback }
const listeners = new Map(); // "plugin\nevent" -> Set<listener>
const uiHandlers = new Set();
const connectionHandlers = new Set();
let pluginTable = null;
let readyResolve;

/** Resolves with the plugin table of the host's "ready" message. */
export const ready = new Promise((resolve) => {
  readyResolve = resolve;
});

function listenerKey(plugin, event) {
  return plugin + '\n' + event;
}

function post(message) {
  const text = JSON.stringify(message);
  if (connected && socket.readyState === 1) socket.send(text);
  else outbox.push(text);
}

function request(message, entry) {
  const id = nextId++;
  pending.set(id, entry);
  post({ ...message, id });
  return id;
}

function rejectionOf(error) {
  const e = error || {};
  return new GangwayError(typeof e.message === 'string' ? e.message : 'Unknown error', e.code, e.data);
}

function dispatch(message) {
  switch (message.type) {
    case 'ready':
      pluginTable = message.plugins || [];
      readyResolve(pluginTable);
      return;
    case 'resolve': {
      const entry = pending.get(message.id);
      if (!entry) return;
      const data = message.data === null ? undefined : message.data;
      if (!message.keepAlive) pending.delete(message.id);
      if (entry.callback) entry.callback(data, undefined);
      else entry.resolve(data);
      return;
    }
    case 'reject': {
      const entry = pending.get(message.id);
      if (!entry) return;
      pending.delete(message.id);
      const error = rejectionOf(message.error);
      if (entry.callback) entry.callback(undefined, error);
      else entry.reject(error);
      return;
    }
    case 'event': {
      const set = listeners.get(listenerKey(message.plugin, message.event));
      if (!set) return;
      const data = message.data === null ? undefined : message.data;
      for (const listener of [...set]) {
        try {
          listener(data);
        } catch (error) {
          console.error('Gangway: a listener of', message.plugin, message.event, 'failed:', error);
        }
      }
      return;
    }
    case 'ui':
      for (const handler of [...uiHandlers]) handler(message);
      return;
    case 'error':
      console.warn('Gangway: the host could not understand a message:', message.message);
      return;
    default:
      return;
  }
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  socket = new WebSocket(scheme + '//' + location.host + BRIDGE_PATH);
  socket.addEventListener('open', () => {
    connected = true;
    // Listeners made before a reconnection are registered again.
    for (const [key, set] of listeners) {
      if (set.size === 0) continue;
      const [plugin, event] = key.split('\n');
      const id = nextId++;
      pending.set(id, { resolve() {}, reject() {} });
      socket.send(JSON.stringify({ type: 'listen', id, plugin, event }));
    }
    for (const text of outbox.splice(0)) socket.send(text);
    for (const handler of connectionHandlers) handler(true);
  });
  socket.addEventListener('message', (event) => {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch {
      return;
    }
    if (message && typeof message === 'object') dispatch(message);
  });
  socket.addEventListener('close', () => {
    const wasConnected = connected;
    connected = false;
    // Open calls belong to the connection that made them: they end with it.
    const lost = [...pending.values()];
    pending.clear();
    for (const entry of lost) {
      const error = new GangwayError('The connection to the host was lost', 'UNAVAILABLE');
      if (entry.callback) entry.callback(undefined, error);
      else entry.reject(error);
    }
    if (wasConnected) for (const handler of connectionHandlers) handler(false);
    setTimeout(connect, RECONNECT_DELAY_MS);
  });
}

function methodInfo(plugin, method) {
  const entry = (pluginTable || []).find((p) => p.name === plugin);
  return entry ? (entry.methods || []).find((m) => m.name === method) : undefined;
}

function callMethod(plugin, method, options, callback) {
  return ready.then(() => {
    const info = methodInfo(plugin, method);
    const isCallback = info ? info.rtype === 'callback' : typeof callback === 'function';
    const message = { type: 'call', plugin, method, options: options ?? {} };
    if (isCallback) {
      const cb = typeof callback === 'function' ? callback : () => {};
      const id = request(message, { callback: cb });
      return { id };
    }
    return new Promise((resolve, reject) => {
      request(message, { resolve, reject });
    });
  });
}

function listen(plugin, event, type) {
  return new Promise((resolve, reject) => request({ type, plugin, event }, { resolve, reject }));
}

function addListener(plugin, event, listener) {
  if (typeof listener !== 'function') return Promise.reject(new TypeError('addListener needs a function'));
  const key = listenerKey(plugin, event);
  let set = listeners.get(key);
  if (!set) listeners.set(key, (set = new Set()));
  const first = set.size === 0;
  // A fresh wrapper per registration, so the same function added twice is
  // two listeners, each removed by its own handle.
  const entry = (data) => listener(data);
  set.add(entry);
  let removed = false;
  const handle = {
    remove() {
      if (removed) return Promise.resolve();
      removed = true;
      set.delete(entry);
      if (set.size === 0 && listeners.get(key) === set) {
        listeners.delete(key);
        return listen(plugin, event, 'unlisten').then(() => undefined, () => undefined);
      }
      return Promise.resolve();
    },
  };
  if (!first) return Promise.resolve(handle);
  return listen(plugin, event, 'listen').then(() => handle);
}

function removeAllListeners(plugin) {
  const prefix = plugin + '\n';
  const done = [];
  for (const key of [...listeners.keys()]) {
    if (!key.startsWith(prefix)) continue;
    listeners.get(key).clear();
    listeners.delete(key);
    done.push(listen(plugin, key.slice(prefix.length), 'unlisten').catch(() => undefined));
  }
  return Promise.all(done).then(() => undefined);
}

const pluginCache = new Map();

/** The plugin of that jsName; methods are looked up by name at call time. */
export function plugin(name) {
  if (pluginCache.has(name)) return pluginCache.get(name);
  const base = {
    addListener: (event, listener) => addListener(name, event, listener),
    removeAllListeners: () => removeAllListeners(name),
  };
  const proxy = new Proxy(base, {
    get(target, property) {
      if (typeof property !== 'string') return undefined;
      if (property in target) return target[property];
      // Not a thenable, not serialisable: these are never methods.
      if (property === 'then' || property === 'toJSON') return undefined;
      return (options, callback) => callMethod(name, property, options, callback);
    },
  });
  pluginCache.set(name, proxy);
  return proxy;
}

/** Sends a "system" action (what the host page and tests simulate). */
export function system(action, fields = {}) {
  return new Promise((resolve, reject) => request({ ...fields, type: 'system', action }, { resolve, reject }));
}

/** Receives every "ui" message; returns a function that stops it. */
export function onUiMessage(handler) {
  uiHandlers.add(handler);
  return () => uiHandlers.delete(handler);
}

/** Told true/false as the connection to the host opens and closes. */
export function onConnectionChange(handler) {
  connectionHandlers.add(handler);
  return () => connectionHandlers.delete(handler);
}

export const App = plugin('App');
export const Filesystem = plugin('Filesystem');
export const Media = plugin('Media');
export const SplashScreen = plugin('SplashScreen');
export const Share = plugin('Share');

export const Plugins = new Proxy(Object.fromEntries(PLUGIN_NAMES.map((n) => [n, plugin(n)])), {
  get(target, property) {
    if (typeof property !== 'string' || property === 'then' || property === 'toJSON') return target[property];
    return target[property] ?? plugin(property);
  },
});

const Gangway = { Plugins, ready, plugin, system, onUiMessage, onConnectionChange, GangwayError };
if (typeof window !== 'undefined') window.Gangway = Gangway;
export default Gangway;

connect();
