// The client library's calls across connections, with a fake WebSocket and
// fake timers: every call is answered once, a call reported as failed never
// reaches a socket afterwards, unsent calls wait for the next connection,
// and reconnection backs off.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createClient, GangwayError } from '../gangway.js';
import { deviceControls } from '../testing.js';

const READY = {
  type: 'ready',
  plugins: [
    { name: 'Filesystem', id: 'FilesystemPlugin', methods: [{ name: 'readFile', rtype: 'promise' }, { name: 'readFileInChunks', rtype: 'callback' }] },
    { name: 'App', id: 'AppPlugin', methods: [{ name: 'getState', rtype: 'promise' }] },
  ],
};

// One fake connection attempt. The test decides how it goes.
class FakeSocket {
  static made = [];
  constructor(url) {
    this.url = url;
    this.sent = [];
    this.listeners = { open: [], message: [], close: [] };
    this.state = 'connecting';
    FakeSocket.made.push(this);
  }
  addEventListener(type, listener) {
    this.listeners[type].push(listener);
  }
  send(text) {
    if (this.state !== 'open') throw new Error('sent on a socket that is ' + this.state);
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.drop();
  }
  // The host answers: the socket opens and "ready" arrives.
  accept() {
    this.state = 'open';
    for (const l of this.listeners.open) l();
    this.deliver(READY);
  }
  drop() {
    if (this.state === 'closed') return;
    this.state = 'closed';
    for (const l of this.listeners.close) l();
  }
  deliver(message) {
    for (const l of this.listeners.message) l({ data: JSON.stringify(message) });
  }
  calls() {
    return this.sent.filter((m) => m.type === 'call');
  }
}

class FakeTimers {
  constructor() {
    this.waiting = [];
    this.delays = [];
  }
  setTimeout = (run, ms) => {
    const timer = { run, ms };
    this.waiting.push(timer);
    this.delays.push(ms);
    return timer;
  };
  clearTimeout = (timer) => {
    this.waiting = this.waiting.filter((t) => t !== timer);
  };
  // Runs the reconnection that is due; the new socket.
  fire() {
    const timer = this.waiting.shift();
    assert.ok(timer, 'a reconnection is scheduled');
    timer.run();
    return FakeSocket.made.at(-1);
  }
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

// A client on fakes, and a record of how each call ended.
function setup(options = {}) {
  FakeSocket.made = [];
  const timers = new FakeTimers();
  const client = createClient({ url: 'ws://127.0.0.1:1/__gangway/bridge', WebSocket: FakeSocket, setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout, ...options });
  const outcomes = new Map(); // label -> list of outcomes
  const track = (label, promise) => {
    outcomes.set(label, []);
    promise.then((data) => outcomes.get(label).push({ data }), (error) => outcomes.get(label).push({ error }));
  };
  return { client, timers, outcomes, track, first: FakeSocket.made[0] };
}

// Every call was answered exactly once, and no call appears on a socket
// after it was rejected (ids are unique per client).
function assertAnsweredOnce(outcomes) {
  for (const [label, list] of outcomes) assert.equal(list.length, 1, `${label} answered once (got ${list.length})`);
}
function idsSent(sockets) {
  return sockets.flatMap((s) => s.calls().map((m) => m.id));
}

const cases = [
  {
    reason: 'a call made while disconnected waits and is sent once at the next connection',
    async run({ client, timers, first, track, outcomes }) {
      first.accept();
      first.drop();
      track('read', client.Plugins.Filesystem.readFile({ path: 'a' }));
      await settle();
      const second = timers.fire();
      second.accept();
      await settle();
      assert.equal(second.calls().length, 1);
      second.deliver({ type: 'resolve', id: second.calls()[0].id, data: { data: 'x' }, keepAlive: false });
      await settle();
      assert.deepEqual(outcomes.get('read'), [{ data: { data: 'x' } }]);
    },
  },
  {
    reason: 'a failed reconnection rejects nothing that was never sent; the next one sends it',
    async run({ client, timers, first, track, outcomes }) {
      first.accept();
      first.drop();
      track('read', client.Plugins.Filesystem.readFile({ path: 'a' }));
      await settle();
      timers.fire().drop(); // the host is not back yet
      timers.fire().drop();
      await settle();
      assert.deepEqual(outcomes.get('read'), [], 'still waiting');
      const fourth = timers.fire();
      fourth.accept();
      await settle();
      assert.equal(fourth.calls().length, 1);
      assert.equal(idsSent(FakeSocket.made).length, 1, 'sent once in all');
      fourth.deliver({ type: 'reject', id: fourth.calls()[0].id, error: { message: 'nope', code: 'KD-PLUG-FILE-0008' } });
      await settle();
      assert.equal(outcomes.get('read')[0].error.code, 'KD-PLUG-FILE-0008');
    },
  },
  {
    reason: 'calls in flight when the socket closes are rejected once and never sent again',
    async run({ client, timers, first, track, outcomes }) {
      first.accept();
      track('one', client.Plugins.Filesystem.readFile({ path: 'a' }));
      track('two', client.Plugins.App.getState());
      await settle();
      assert.equal(first.calls().length, 2);
      first.drop();
      await settle();
      for (const label of ['one', 'two']) {
        const [outcome] = outcomes.get(label);
        assert.ok(outcome.error instanceof GangwayError, label);
        assert.equal(outcome.error.code, 'UNAVAILABLE');
        assert.equal(outcome.error.message, 'The connection to the host was lost');
      }
      track('three', client.Plugins.App.getState());
      await settle();
      const second = timers.fire();
      second.accept();
      await settle();
      assert.deepEqual(second.calls().map((m) => m.method), ['getState'], 'only the call made since');
      second.deliver({ type: 'resolve', id: second.calls()[0].id, data: { isActive: true }, keepAlive: false });
    },
  },
  {
    reason: 'a callback call in flight is told of the loss once; its later chunks are ignored',
    async run({ client, first, outcomes }) {
      first.accept();
      const answers = [];
      const handle = await client.Plugins.Filesystem.readFileInChunks({ path: 'a', chunkSize: 3 }, (data, error) => answers.push(error ? error.code : data.data));
      const id = first.calls()[0].id;
      assert.equal(handle.id, id);
      first.deliver({ type: 'resolve', id, data: { data: 'abc' }, keepAlive: true });
      first.drop();
      first.deliver({ type: 'resolve', id, data: { data: 'late' }, keepAlive: true });
      assert.deepEqual(answers, ['abc', 'UNAVAILABLE']);
      outcomes.clear();
    },
  },
  {
    reason: 'a call aborted before it was sent is dropped: rejected once, never sent',
    async run({ client, timers, first, track, outcomes }) {
      first.accept();
      first.drop();
      const controller = new AbortController();
      track('read', client.Plugins.Filesystem.readFile({ path: 'a', signal: controller.signal }));
      await settle();
      controller.abort();
      await settle();
      assert.equal(outcomes.get('read')[0].error.code, 'CANCELED');
      const second = timers.fire();
      second.accept();
      await settle();
      assert.deepEqual(second.sent, [], 'nothing reaches the socket');
    },
  },
  {
    reason: 'a call aborted after it was sent asks the host to cancel it and ends with the host\'s answer',
    async run({ client, first, track, outcomes }) {
      first.accept();
      const controller = new AbortController();
      track('read', client.Plugins.Filesystem.readFile({ path: 'a', signal: controller.signal }));
      await settle();
      const [call] = first.calls();
      assert.equal('signal' in call.options, false, 'the signal is not sent');
      controller.abort();
      assert.deepEqual(first.sent.at(-1), { type: 'cancel', id: call.id });
      assert.deepEqual(outcomes.get('read'), [], 'the host answers it');
      first.deliver({ type: 'reject', id: call.id, error: { message: 'Canceled', code: 'CANCELED' } });
      await settle();
      assert.equal(outcomes.get('read')[0].error.code, 'CANCELED');
      controller.abort();
      assert.equal(first.sent.filter((m) => m.type === 'cancel').length, 1, 'once');
    },
  },
  {
    reason: 'a call that finished before its cancel arrived keeps its result',
    async run({ client, first, track, outcomes }) {
      first.accept();
      const controller = new AbortController();
      track('read', client.Plugins.Filesystem.readFile({ path: 'a', signal: controller.signal }));
      await settle();
      controller.abort();
      first.deliver({ type: 'resolve', id: first.calls()[0].id, data: { data: 'done' }, keepAlive: false });
      await settle();
      assert.deepEqual(outcomes.get('read'), [{ data: { data: 'done' } }]);
    },
  },
  {
    reason: 'a callback call\'s handle cancels it; an already aborted signal sends nothing',
    async run({ client, first, outcomes }) {
      first.accept();
      const answers = [];
      const handle = await client.Plugins.Filesystem.readFileInChunks({ path: 'a', chunkSize: 3 }, (data, error) => answers.push(error ? error.code : 'data'));
      handle.cancel();
      assert.deepEqual(first.sent.at(-1), { type: 'cancel', id: handle.id });
      first.deliver({ type: 'reject', id: handle.id, error: { message: 'Canceled', code: 'CANCELED' } });
      handle.cancel();
      assert.equal(first.sent.filter((m) => m.type === 'cancel').length, 1);
      const before = first.sent.length;
      await assert.rejects(client.Plugins.Filesystem.readFile({ path: 'a', signal: AbortSignal.abort() }), { code: 'CANCELED' });
      assert.equal(first.sent.length, before);
      assert.deepEqual(answers, ['CANCELED']);
      outcomes.clear();
    },
  },
  {
    reason: 'listeners come back after a reconnection; one whose registration failed does not',
    async run({ client, timers, first, track, outcomes }) {
      first.accept();
      const heard = [];
      const kept = client.Plugins.App.addListener('pause', () => heard.push('pause'));
      await settle();
      first.deliver({ type: 'resolve', id: first.sent.at(-1).id, data: null, keepAlive: false });
      await kept;
      track('lost', client.Plugins.App.addListener('resume', () => heard.push('resume')));
      await settle();
      first.drop();
      await settle();
      assert.equal(outcomes.get('lost')[0].error.code, 'UNAVAILABLE');
      const second = timers.fire();
      second.accept();
      assert.deepEqual(second.sent.map((m) => [m.type, m.event]), [['listen', 'pause']]);
      second.deliver({ type: 'event', plugin: 'App', event: 'pause', data: null });
      second.deliver({ type: 'event', plugin: 'App', event: 'resume', data: null });
      assert.deepEqual(heard, ['pause']);
    },
  },
  {
    reason: 'reconnection waits longer after each failure, up to the limit, and starts over once a host answers',
    async run({ timers, first }) {
      first.drop();
      for (let i = 0; i < 6; ++i) timers.fire().drop();
      assert.deepEqual(timers.delays, [100, 200, 400, 800, 1000, 1000, 1000]);
      timers.fire().accept();
      FakeSocket.made.at(-1).drop();
      assert.equal(timers.delays.at(-1), 100);
    },
    options: { reconnectDelayMs: 100, maxReconnectDelayMs: 1000 },
  },
  {
    reason: 'system actions go through the device controls; ui messages reach their handler',
    async run({ client, first, track, outcomes }) {
      first.accept();
      const controls = deviceControls(client);
      const seen = [];
      controls.onUiMessage((message) => seen.push(message.kind));
      track('system', controls.system('openUrl', { url: 'myapp://x' }));
      await settle();
      const sent = first.sent.at(-1);
      assert.deepEqual({ ...sent, id: 0 }, { type: 'system', action: 'openUrl', url: 'myapp://x', id: 0 });
      first.deliver({ type: 'reject', id: sent.id, error: { message: 'System actions are accepted only from the device (the host page), not from the application' } });
      first.deliver({ type: 'ui', kind: 'splash' });
      await settle();
      assert.match(outcomes.get('system')[0].error.message, /only from the device/);
      assert.deepEqual(seen, ['splash']);
    },
  },
  {
    reason: 'closing the client rejects what waits and stops reconnecting',
    async run({ client, timers, first, track, outcomes }) {
      first.accept();
      first.drop();
      track('read', client.Plugins.Filesystem.readFile({ path: 'a' }));
      await settle();
      client.close();
      await settle();
      assert.equal(outcomes.get('read')[0].error.code, 'UNAVAILABLE');
      assert.equal(timers.waiting.length, 0);
    },
  },
];

for (const row of cases) {
  test(row.reason, async () => {
    const context = setup(row.options);
    await row.run(context);
    await settle();
    assertAnsweredOnce(context.outcomes);
    context.client.close();
  });
}

test('the module imports in Node without connecting, and its page client has no system()', async () => {
  const module = await import('../gangway.js');
  assert.equal(typeof module.system, 'undefined');
  assert.equal(typeof module.onUiMessage, 'undefined');
  assert.equal(typeof module.default.system, 'undefined');
  assert.equal(typeof module.createClient, 'function');
});
