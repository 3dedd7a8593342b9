// @ts-check
// Gangway client: the web application's side of the bridge.
//
// Loaded as an ES module (the host serves it at /__gangway/gangway.js and puts
// it in front of the application's own scripts). In a page it connects by
// itself to the bridge WebSocket of the page's origin and exposes each plugin
// under its jsName, as named exports and as window.Gangway.Plugins:
//
//   const info = await App.getInfo();                       // resolves with the data
//   await Filesystem.readFileInChunks({ path, chunkSize }, (data, error) => { ... });
//   const handle = await App.addListener('pause', () => { ... });
//   handle.remove();                                         // harmless twice
//   await Filesystem.downloadFile({ url, path, signal });    // an AbortSignal cancels it
//
// A rejection is an Error whose message and code are the native side's.
// createClient({ url, WebSocket }) makes another client (tests give it a
// fake socket). The simulated device's actions (system actions, the native
// UI messages) are in the testing entry, testing.js, which only the host page
// may use.
//
// What a client promises about calls and connections:
//  - a call made while there is no connection waits, unsent, and goes out
//    when a connection opens; a failed attempt to connect leaves it waiting;
//  - when a connection closes, exactly the calls sent on it are rejected
//    ("UNAVAILABLE"), once; a rejected call is never sent afterwards;
//  - it reconnects by itself, waiting longer after each failed attempt
//    (from reconnectDelayMs, doubling, up to maxReconnectDelayMs), and
//    registers its listeners again;
//  - a call whose signal aborts before it was sent is dropped and rejected
//    ("CANCELED"); one already sent is cancelled at the host ("cancel") and
//    ends with the host's answer, which may still be its result.

const BRIDGE_PATH = '/__gangway/bridge';
const PLUGIN_NAMES = ['App', 'Filesystem', 'Media', 'SplashScreen', 'Share'];
const LOST_MESSAGE = 'The connection to the host was lost';
const CANCELED_MESSAGE = 'The call was canceled';

/** @typedef {import('./gangway').GangwayClient} GangwayClient */
/** @typedef {import('./gangway').ClientOptions} ClientOptions */
/** @typedef {import('./gangway').ReadyPlugin} ReadyPlugin */
/** @typedef {import('./gangway').Plugin} Plugin */
/** @typedef {import('./gangway').PluginListenerHandle} PluginListenerHandle */
/** @typedef {import('./gangway').ProtocolMessage} ProtocolMessage */
/** @typedef {import('./gangway').BridgeSocket} BridgeSocket */

/** An answer's rejection: `message` and `code` exactly as the native side gave them. */
export class GangwayError extends Error {
  /**
   * @param {string} message
   * @param {string} [code]
   * @param {Record<string, unknown>} [data]
   */
  constructor(message, code, data) {
    super(message);
    this.name = 'GangwayError';
    /** @type {string | undefined} */
    this.code = code;
    /** @type {Record<string, unknown> | undefined} */
    this.data = data;
    if (code === undefined) delete this.code;
    if (data === undefined) delete this.data;
  }
}

/**
 * One request waiting for its answer.
 * @typedef {object} Entry
 * @property {number} id
 * @property {string} text                 the message as sent
 * @property {string} [listenKey]           a "listen" request's listener key
 * @property {BridgeSocket | null} socket   the socket it was sent on; null while unsent
 * @property {(data: unknown, error: GangwayError | undefined, last: boolean) => void} settle
 */

/** @param {unknown} error */
function rejectionOf(error) {
  const e = /** @type {{ message?: unknown, code?: unknown, data?: unknown }} */ (error && typeof error === 'object' ? error : {});
  return new GangwayError(
    typeof e.message === 'string' ? e.message : 'Unknown error',
    typeof e.code === 'string' ? e.code : undefined,
    e.data && typeof e.data === 'object' ? /** @type {Record<string, unknown>} */ (e.data) : undefined,
  );
}

/** @param {string} plugin @param {string} event */
function listenerKey(plugin, event) {
  return plugin + '\n' + event;
}

function defaultUrl() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return scheme + '//' + location.host + BRIDGE_PATH;
}

/**
 * Makes a client of the bridge at `url` (default: the page's own origin).
 * @param {ClientOptions} [options]
 * @returns {GangwayClient}
 */
export function createClient(options = {}) {
  const WebSocketImpl = options.WebSocket ?? globalThis.WebSocket;
  const schedule = options.setTimeout ?? ((run, ms) => globalThis.setTimeout(run, ms));
  const unschedule =
    options.clearTimeout ?? ((/** @type {unknown} */ timer) => globalThis.clearTimeout(/** @type {number} */ (timer)));
  const firstDelay = options.reconnectDelayMs ?? 250;
  const maxDelay = Math.max(firstDelay, options.maxReconnectDelayMs ?? 5000);

  /** @type {BridgeSocket | null} */
  let socket = null;
  let connected = false;
  let stopped = false;
  let delay = firstDelay;
  /** @type {unknown} */
  let timer = null;
  let nextId = 1;
  /** @type {Entry[]} */
  const outbox = [];
  /** @type {Map<number, Entry>} */
  const pending = new Map();
  /** @type {Map<string, Set<(data: unknown) => void>>} */
  const listeners = new Map();
  /** @type {Set<(message: ProtocolMessage) => void>} */
  const messageHandlers = new Set();
  /** @type {Set<(open: boolean) => void>} */
  const connectionHandlers = new Set();
  /** @type {ReadyPlugin[] | null} */
  let pluginTable = null;
  /** @type {(plugins: ReadyPlugin[]) => void} */
  let readyResolve = () => {};
  /** @type {Promise<ReadyPlugin[]>} */
  const ready = new Promise((resolve) => {
    readyResolve = resolve;
  });

  /** @param {Entry} entry */
  function sendNow(entry) {
    if (!socket) return;
    entry.socket = socket;
    socket.send(entry.text);
  }

  /**
   * Registers a request and sends it, or queues it until a connection opens.
   * @param {Record<string, unknown>} message
   * @param {Entry['settle']} settle
   * @param {string} [key]
   */
  function post(message, settle, key) {
    const id = nextId++;
    /** @type {Entry} */
    const entry = { id, text: JSON.stringify({ ...message, id }), socket: null, settle };
    if (key !== undefined) entry.listenKey = key;
    pending.set(id, entry);
    if (connected) sendNow(entry);
    else outbox.push(entry);
    return entry;
  }

  /** @param {Entry} entry @param {unknown} data @param {GangwayError | undefined} error @param {boolean} last */
  function settle(entry, data, error, last) {
    if (last) pending.delete(entry.id);
    entry.settle(data, error, last);
  }

  /**
   * Cancels a request: unsent, it is dropped and rejected here; sent on the
   * open connection, the host is asked to cancel it and answers it.
   * @param {Entry} entry
   */
  function cancel(entry) {
    if (pending.get(entry.id) !== entry) return;
    const queued = outbox.indexOf(entry);
    if (queued >= 0) {
      outbox.splice(queued, 1);
      settle(entry, undefined, new GangwayError(CANCELED_MESSAGE, 'CANCELED'), true);
      return;
    }
    if (connected && socket && entry.socket === socket) socket.send(JSON.stringify({ type: 'cancel', id: entry.id }));
  }

  /** @param {ProtocolMessage} message */
  function dispatch(message) {
    switch (message.type) {
      case 'ready':
        pluginTable = Array.isArray(message.plugins) ? /** @type {ReadyPlugin[]} */ (message.plugins) : [];
        delay = firstDelay; // a host that answers: the next loss retries quickly
        readyResolve(pluginTable);
        break;
      case 'resolve': {
        const entry = typeof message.id === 'number' ? pending.get(message.id) : undefined;
        if (entry) settle(entry, message.data === null ? undefined : message.data, undefined, !message.keepAlive);
        break;
      }
      case 'reject': {
        const entry = typeof message.id === 'number' ? pending.get(message.id) : undefined;
        if (entry) settle(entry, undefined, rejectionOf(message.error), true);
        break;
      }
      case 'event': {
        const set = listeners.get(listenerKey(String(message.plugin), String(message.event)));
        const data = message.data === null ? undefined : message.data;
        for (const listener of set ? [...set] : []) {
          try {
            listener(data);
          } catch (error) {
            console.error('Gangway: a listener of', message.plugin, message.event, 'failed:', error);
          }
        }
        break;
      }
      case 'error':
        console.warn('Gangway: the host could not understand a message:', message.message);
        break;
      default:
        break;
    }
    for (const handler of [...messageHandlers]) handler(message);
  }

  function scheduleReconnect() {
    if (stopped || timer !== null) return;
    const wait = delay;
    delay = Math.min(maxDelay, delay * 2);
    timer = schedule(() => {
      timer = null;
      connect();
    }, wait);
  }

  function connect() {
    if (stopped) return;
    /** @type {BridgeSocket} */
    let ws;
    try {
      ws = new WebSocketImpl(options.url ?? defaultUrl());
    } catch (error) {
      console.warn('Gangway: cannot connect to the host:', error);
      scheduleReconnect();
      return;
    }
    socket = ws;
    ws.addEventListener('open', () => {
      if (socket !== ws) return;
      connected = true;
      // Listeners made before this connection are registered on it, except
      // those whose own "listen" is still waiting to go out.
      const queuedKeys = new Set(outbox.map((entry) => entry.listenKey).filter((key) => key !== undefined));
      for (const [key, set] of listeners) {
        if (set.size === 0 || queuedKeys.has(key)) continue;
        const [plugin, event] = key.split('\n');
        post({ type: 'listen', plugin, event }, () => {}, key); // sent at once: connected
      }
      for (const entry of outbox.splice(0)) sendNow(entry);
      for (const handler of [...connectionHandlers]) handler(true);
    });
    ws.addEventListener('message', (event) => {
      if (socket !== ws) return;
      let message;
      try {
        message = JSON.parse(String(event.data));
      } catch {
        return;
      }
      if (message && typeof message === 'object' && !Array.isArray(message)) dispatch(message);
    });
    ws.addEventListener('close', () => {
      if (socket !== ws) return;
      const wasConnected = connected;
      socket = null;
      connected = false;
      // Calls belong to the connection they were sent on and end with it;
      // calls not sent yet wait for the next one.
      for (const entry of [...pending.values()])
        if (entry.socket === ws) settle(entry, undefined, new GangwayError(LOST_MESSAGE, 'UNAVAILABLE'), true);
      if (wasConnected) for (const handler of [...connectionHandlers]) handler(false);
      scheduleReconnect();
    });
  }

  /** @param {string} plugin @param {string} method */
  function methodInfo(plugin, method) {
    const entry = (pluginTable || []).find((p) => p.name === plugin);
    return entry ? (entry.methods || []).find((m) => m.name === method) : undefined;
  }

  /**
   * @param {string} plugin
   * @param {string} method
   * @param {Record<string, unknown> | undefined} options
   * @param {unknown} callback
   */
  async function callMethod(plugin, method, options, callback) {
    const { signal, ...rest } = options ?? {};
    const abortSignal = /** @type {AbortSignal | undefined} */ (signal instanceof Object && 'aborted' in signal ? signal : undefined);
    await ready;
    const info = methodInfo(plugin, method);
    const isCallback = info ? info.rtype === 'callback' : typeof callback === 'function';
    const message = { type: 'call', plugin, method, options: rest };
    if (abortSignal?.aborted) {
      const error = new GangwayError(CANCELED_MESSAGE, 'CANCELED');
      if (!isCallback) throw error;
      if (typeof callback === 'function') callback(undefined, error);
      return { id: 0, cancel() {} };
    }
    /** @type {Entry | null} */
    let entry = null;
    const onAbort = () => {
      if (entry) cancel(entry);
    };
    abortSignal?.addEventListener('abort', onAbort, { once: true });
    /** @param {boolean} last */
    const done = (last) => {
      if (last) abortSignal?.removeEventListener('abort', onAbort);
    };
    if (isCallback) {
      const cb = typeof callback === 'function' ? callback : () => {};
      const made = post(message, (data, error, last) => {
        done(last);
        cb(data, error);
      });
      entry = made;
      return { id: made.id, cancel: () => cancel(made) };
    }
    return new Promise((resolve, reject) => {
      entry = post(message, (data, error, last) => {
        done(last);
        if (error) reject(error);
        else resolve(data);
      });
    });
  }

  /**
   * A request answered once (listen, unlisten, system).
   * @param {Record<string, unknown>} message
   * @param {string} [key]
   * @returns {Promise<unknown>}
   */
  function request(message, key) {
    return new Promise((resolve, reject) =>
      post(message, (data, error) => (error ? reject(error) : resolve(data)), key));
  }

  /**
   * @param {string} plugin
   * @param {string} event
   * @param {(data: any) => void} listener
   * @returns {Promise<PluginListenerHandle>}
   */
  function addListener(plugin, event, listener) {
    if (typeof listener !== 'function') return Promise.reject(new TypeError('addListener needs a function'));
    const key = listenerKey(plugin, event);
    let set = listeners.get(key);
    if (!set) listeners.set(key, (set = new Set()));
    const own = set;
    const first = own.size === 0;
    // A fresh wrapper per registration, so the same function added twice is
    // two listeners, each removed by its own handle.
    /** @param {unknown} data */
    const wrapper = (data) => listener(data);
    own.add(wrapper);
    let removed = false;
    /** @returns {Promise<void>} */
    const drop = () => {
      if (removed) return Promise.resolve();
      removed = true;
      own.delete(wrapper);
      if (own.size === 0 && listeners.get(key) === own) {
        listeners.delete(key);
        return request({ type: 'unlisten', plugin, event }).then(() => undefined, () => undefined);
      }
      return Promise.resolve();
    };
    const handle = { remove: drop };
    if (!first) return Promise.resolve(handle);
    return request({ type: 'listen', plugin, event }, key).then(
      () => handle,
      (error) => {
        // Reported as failed: the listener must not come alive later.
        removed = true;
        own.delete(wrapper);
        if (own.size === 0 && listeners.get(key) === own) listeners.delete(key);
        throw error;
      },
    );
  }

  /** @param {string} plugin */
  function removeAllListeners(plugin) {
    const prefix = plugin + '\n';
    const done = [];
    for (const key of [...listeners.keys()]) {
      if (!key.startsWith(prefix)) continue;
      listeners.get(key)?.clear();
      listeners.delete(key);
      done.push(request({ type: 'unlisten', plugin, event: key.slice(prefix.length) }).catch(() => undefined));
    }
    return Promise.all(done).then(() => undefined);
  }

  /** @type {Map<string, any>} */
  const pluginCache = new Map();

  /** @param {string} name */
  function plugin(name) {
    if (pluginCache.has(name)) return pluginCache.get(name);
    /** @type {Record<string, unknown>} */
    const base = {
      addListener: (/** @type {string} */ event, /** @type {(data: any) => void} */ listener) =>
        addListener(name, event, listener),
      removeAllListeners: () => removeAllListeners(name),
    };
    const proxy = new Proxy(base, {
      get(target, property) {
        if (typeof property !== 'string') return undefined;
        if (property in target) return target[property];
        // Not a thenable, not serialisable: these are never methods.
        if (property === 'then' || property === 'toJSON') return undefined;
        return (/** @type {Record<string, unknown> | undefined} */ options, /** @type {unknown} */ callback) =>
          callMethod(name, property, options, callback);
      },
    });
    pluginCache.set(name, proxy);
    return proxy;
  }

  /** @type {any} */
  const Plugins = new Proxy(Object.fromEntries(PLUGIN_NAMES.map((n) => [n, plugin(n)])), {
    get(target, property) {
      if (typeof property !== 'string' || property === 'then' || property === 'toJSON') return undefined;
      return target[property] ?? plugin(property);
    },
  });

  /** @type {GangwayClient} */
  const client = {
    ready,
    Plugins,
    plugin,
    request: (message) => request({ ...message }),
    onMessage(handler) {
      messageHandlers.add(handler);
      return () => void messageHandlers.delete(handler);
    },
    onConnectionChange(handler) {
      connectionHandlers.add(handler);
      return () => void connectionHandlers.delete(handler);
    },
    connect() {
      if (!stopped && !socket && timer === null) connect();
    },
    close() {
      stopped = true;
      if (timer !== null) unschedule(timer);
      timer = null;
      const ws = socket;
      socket = null;
      connected = false;
      outbox.length = 0;
      for (const entry of [...pending.values()])
        settle(entry, undefined, new GangwayError('The client was closed', 'UNAVAILABLE'), true);
      ws?.close();
    },
  };
  if (options.autoConnect !== false) client.connect();
  return client;
}

// The page's own client: it connects when loaded into a page.
export const client = createClient({ autoConnect: typeof location !== 'undefined' && typeof WebSocket !== 'undefined' });

/** Resolves with the plugin table of the host's "ready" message. */
export const ready = client.ready;
export const Plugins = client.Plugins;
export const App = client.plugin('App');
export const Filesystem = client.plugin('Filesystem');
export const Media = client.plugin('Media');
export const SplashScreen = client.plugin('SplashScreen');
export const Share = client.plugin('Share');

/** The plugin of that jsName; methods are looked up by name at call time. @param {string} name */
export function plugin(name) {
  return client.plugin(name);
}

/** Told true/false as the connection to the host opens and closes. @param {(open: boolean) => void} handler */
export function onConnectionChange(handler) {
  return client.onConnectionChange(handler);
}

const Gangway = { Plugins, ready, plugin, onConnectionChange, createClient, GangwayError };
if (typeof window !== 'undefined') /** @type {any} */ (window).Gangway = Gangway;
export default Gangway;
