// Benchmark of the bridge over WebSocket, side by side with a minimal Node.js
// echo server (npm ws) carrying the same messages:
//   1. round trips per second of a small call (App.getInfo), one at a time
//      and with 16 in flight;
//   2. the time of a 100 MB Base64 answer (Filesystem.readFile of a 100 MB
//      file without encoding), when the Filesystem plugin is present.
// The same Node client drives both servers.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const modules = join(root, 'tests/e2e');
const require = createRequire(join(modules, 'package.json'));
const WebSocket = require('ws');
const seconds = Number(process.env.BENCH_SECONDS ?? 3);
const largeBytes = Number(process.env.BENCH_LARGE_BYTES ?? 100 * 1000 * 1000);

function firstLine(child) {
  return new Promise((resolveLine, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolveLine(out.slice(0, out.indexOf('\n')));
    });
    child.once('exit', (code) => reject(new Error('exited ' + code)));
  });
}

// Resolves with the socket and a promise of its first message (the host
// sends "ready" at once, possibly in the same packet as the handshake).
function open(url, headers) {
  return new Promise((resolveSocket, reject) => {
    const socket = new WebSocket(url, { headers, maxPayload: 512 << 20, perMessageDeflate: false });
    const first = new Promise((r) => socket.once('message', (data) => r(String(data))));
    socket.once('error', reject);
    socket.once('open', () => resolveSocket({ socket, first }));
  });
}

function client(socket) {
  let nextId = 1;
  const waiting = new Map();
  socket.on('message', (data) => {
    const text = String(data);
    // The id is read from the head of the text; large bodies are not parsed twice.
    const match = /"id":(\d+)/.exec(text.slice(0, 64));
    if (!match) return;
    const entry = waiting.get(Number(match[1]));
    if (!entry) return;
    waiting.delete(Number(match[1]));
    entry(text);
  });
  return (message) =>
    new Promise((resolveAnswer) => {
      const id = nextId++;
      waiting.set(id, resolveAnswer);
      socket.send(JSON.stringify({ ...message, id }));
    });
}

async function roundTrips(call, inFlight) {
  const message = { type: 'call', plugin: 'App', method: process.env.BENCH_METHOD ?? 'getInfo', options: {} };
  for (let i = 0; i < 300; i++) await call(message);
  let count = 0;
  const end = performance.now() + seconds * 1000;
  await Promise.all(Array.from({ length: inFlight }, async () => {
    while (performance.now() < end) {
      await call(message);
      count++;
    }
  }));
  return count / seconds;
}

async function largeAnswer(call, message) {
  const times = [];
  let size = 0;
  for (let i = 0; i < 3; i++) {
    const start = performance.now();
    const answer = await call(message);
    times.push(performance.now() - start);
    size = answer.length;
  }
  times.sort((a, b) => a - b);
  return { ms: times[1], size };
}

async function smallCallsDuring(callLarge, largeMessage, url, headers, hasReady) {
  const second = await open(url, headers);
  if (hasReady) await second.first;
  const callSecond = client(second.socket);
  let done = false;
  const large = callLarge(largeMessage).then(() => (done = true));
  const latencies = [];
  while (!done) {
    const start = performance.now();
    await callSecond({ type: 'call', plugin: 'App', method: 'getInfo', options: {} });
    latencies.push(performance.now() - start);
  }
  await large;
  second.socket.close();
  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))].toFixed(1);
  return `${latencies.length} calls, median ${at(0.5)} ms, p99 ${at(0.99)} ms, max ${at(1)} ms`;
}

const dir = mkdtempSync(join(tmpdir(), 'gangway-bench-'));
const host = spawn(process.env.GANGWAY_HOST ?? join(root, 'build/host/gangway-host'), ['--data-dir', join(dir, 'sandbox'), '--photo-library', join(dir, 'photos'), join(root, 'examples/demo')],
  { stdio: ['ignore', 'pipe', 'ignore'] });
const echo = spawn(process.execPath, [join(root, 'bench/web/echo-server.mjs'), modules], { stdio: ['ignore', 'pipe', 'inherit'] });
try {
  const address = new URL(await firstLine(host));
  const echoPort = Number(await firstLine(echo));
  const opened = await open(`ws://${address.host}/__gangway/bridge`, {
    Origin: address.origin, Cookie: 'gangway_session=' + address.searchParams.get('token') });
  const gangway = opened.socket;
  const plugins = JSON.parse(await opened.first).plugins;
  const baseline = (await open(`ws://127.0.0.1:${echoPort}/`, {})).socket;
  const callGangway = client(gangway);
  const callBaseline = client(baseline);

  // The baseline answers with exactly what the host answered.
  const info = await callGangway({ type: 'call', plugin: 'App', method: 'getInfo', options: {} });
  await callBaseline({ type: 'teach', method: 'getInfo', answer: info.replace(/"id":\d+/, '"id":__ID__') });

  console.log(`small call (App.getInfo, ${info.length} bytes answered), ${seconds} s each`);
  for (const inFlight of [1, 16]) {
    const ours = await roundTrips(callGangway, inFlight);
    const theirs = await roundTrips(callBaseline, inFlight);
    console.log(`  ${String(inFlight).padStart(2)} in flight: gangway-host ${ours.toFixed(0)}/s, ws echo ${theirs.toFixed(0)}/s, ratio ${(ours / theirs).toFixed(2)}x`);
  }

  if (plugins.some((plugin) => plugin.name === 'Filesystem')) {
    const chunk = Buffer.alloc(1 << 20, 0x5a).toString('base64');
    const writes = Math.ceil(largeBytes / (1 << 20));
    await callGangway({ type: 'call', plugin: 'Filesystem', method: 'writeFile', options: { path: 'bench.bin', directory: 'CACHE', data: chunk } });
    for (let i = 1; i < writes; i++)
      await callGangway({ type: 'call', plugin: 'Filesystem', method: 'appendFile', options: { path: 'bench.bin', directory: 'CACHE', data: chunk } });
    const read = { type: 'call', plugin: 'Filesystem', method: 'readFile', options: { path: 'bench.bin', directory: 'CACHE' } };
    const ours = await largeAnswer(callGangway, read);
    const sample = await callGangway(read);
    await callBaseline({ type: 'teach', method: 'readFile', answer: sample.replace(/"id":\d+/, '"id":__ID__') });
    const theirs = await largeAnswer(callBaseline, { ...read });
    console.log(`large answer (readFile of ${writes} MiB as Base64, ${(ours.size / 1e6).toFixed(0)} MB of JSON), median of 3`);
    console.log(`  gangway-host ${ours.ms.toFixed(0)} ms, ws echo ${theirs.ms.toFixed(0)} ms, ratio ${(theirs.ms / ours.ms).toFixed(2)}x of its speed`);

    // Small calls on a second connection while the large answer travels
    // (the client is one Node process, so its own handling of the large
    // message shows in both columns).
    const oursDuring = await smallCallsDuring(callGangway, read, `ws://${address.host}/__gangway/bridge`,
      { Origin: address.origin, Cookie: 'gangway_session=' + address.searchParams.get('token') }, true);
    const theirsDuring = await smallCallsDuring(callBaseline, read, `ws://127.0.0.1:${echoPort}/`, {}, false);
    console.log(`  small calls on another connection meanwhile: gangway-host ${oursDuring}; ws echo ${theirsDuring}`);
  } else {
    console.log('large answer: skipped (the Filesystem plugin is not in this build)');
  }
  gangway.close();
  baseline.close();
} finally {
  host.kill('SIGTERM');
  echo.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
}
