// End-to-end benchmarks: what the web layer pays, through the real host,
// each figure beside a baseline doing the same work in the same run.
//
//   node bench/e2e/bench.mjs [--quick] [--only=stdio|memory|websocket]
//                                             (scripts/bench runs it)
//
// Each run of a figure starts a fresh process (the host, or the Node peer of
// node-peer.mjs speaking the same protocol), waits for "ready", then times
// the work alone; runs alternate between the two sides and the median is
// reported with the range. Peak memory is the process's VmHWM, CPU time its
// utime + stime, both read from /proc before it ends.
import { spawn, spawnSync } from 'node:child_process';
import { Worker } from 'node:worker_threads';
import { createRequire } from 'node:module';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, openSync, writeSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { randomBytes } from 'node:crypto';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const modules = join(root, 'tests/e2e');
const require = createRequire(join(modules, 'package.json'));
const WebSocket = require('ws');
const hostBinary = process.env.GANGWAY_HOST ?? join(root, 'build/host/gangway-host');
const bundle = join(root, 'examples/demo');
const quick = process.argv.includes('--quick');
// One group of figures alone (while working on it); every group by default.
const only = process.argv.find((arg) => arg.startsWith('--only='))?.slice('--only='.length);
const MiB = 1 << 20;
const size = quick
  ? { readFile: 64, chunked: 256, chunk: 4, write: 16, ws: 64, readdir: 2000, busyReads: 16, busyDirs: 20000 }
  : { readFile: 256, chunked: 1024, chunk: 4, write: 64, ws: 256, readdir: 10000, busyReads: 16, busyDirs: 100000 };
const runs = quick ? 3 : 5;
// Threads that drive the call rate, two of the eight connections each.
const driverThreads = 4;
const seconds = quick ? 2 : 4;

// ---------------------------------------------------------------- processes

function procStatus(pid, key) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(key + ':'));
    return line ? Number(line.split(/\s+/)[1]) * 1024 : NaN;
  } catch {
    return NaN;
  }
}

function cpuSeconds(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;
  } catch {
    return NaN;
  }
}

// A peer over standard input and output. Lines are never joined: only the
// head (for the id) and the tail (for keepAlive) of each are kept, so the
// driver's own cost is the same small one for both sides.
class StdioPeer {
  constructor(command, args) {
    this.child = spawn(command, args, { stdio: ['pipe', 'pipe', 'ignore'] });
    this.waiting = new Map();
    this.head = Buffer.alloc(0);
    this.tail = Buffer.alloc(0);
    this.lineBytes = 0;
    this.ready = new Promise((r) => (this.onReady = r));
    this.child.stdout.on('data', (chunk) => this.take(chunk));
  }
  take(chunk) {
    let start = 0;
    for (let at = chunk.indexOf(10); at !== -1; at = chunk.indexOf(10, start)) {
      this.piece(chunk.subarray(start, at));
      this.line();
      start = at + 1;
    }
    if (start < chunk.length) this.piece(chunk.subarray(start));
  }
  piece(bytes) {
    if (this.head.length < 96) this.head = Buffer.concat([this.head, bytes.subarray(0, 96 - this.head.length)]);
    this.tail = bytes.length >= 24 ? Buffer.from(bytes.subarray(bytes.length - 24)) : Buffer.concat([this.tail, bytes]).subarray(-24);
    this.lineBytes += bytes.length;
  }
  line() {
    const head = this.head.toString('latin1');
    const tail = this.tail.toString('latin1');
    const bytes = this.lineBytes;
    this.head = Buffer.alloc(0);
    this.tail = Buffer.alloc(0);
    this.lineBytes = 0;
    if (head.startsWith('{"type":"ready"') || head.includes('"plugins":[')) return this.onReady();
    const id = /"id":(\d+)/.exec(head);
    if (!id) return;
    const entry = this.waiting.get(Number(id[1]));
    if (!entry) return;
    entry.bytes += bytes;
    entry.answers++;
    if (head.includes('"type":"reject"')) {
      this.waiting.delete(Number(id[1]));
      entry.reject(new Error('rejected: ' + head));
    } else if (!tail.includes('"keepAlive":true')) {
      this.waiting.delete(Number(id[1]));
      entry.resolve(entry);
    }
  }
  // Sends one message (text or Buffer without its newline); resolves at
  // its last answer with { bytes, answers }.
  call(id, text) {
    return new Promise((resolveCall, rejectCall) => {
      this.waiting.set(id, { resolve: resolveCall, reject: rejectCall, bytes: 0, answers: 0 });
      const bytes = Buffer.isBuffer(text) ? text : Buffer.from(text);
      this.child.stdin.write(bytes);
      this.child.stdin.write('\n');
    });
  }
  get pid() {
    return this.child.pid;
  }
  async close() {
    const ended = new Promise((r) => this.child.once('exit', r));
    this.child.stdin.end();
    setTimeout(() => this.child.kill('SIGKILL'), 10000).unref();
    await ended;
  }
}

function firstLine(child) {
  return new Promise((resolveLine, reject) => {
    let out = '';
    child.stdout.on('data', function listen(chunk) {
      out += chunk;
      if (out.includes('\n')) {
        child.stdout.off('data', listen);
        resolveLine(out.slice(0, out.indexOf('\n')));
      }
    });
    child.once('exit', (code) => reject(new Error('exited ' + code)));
  });
}

function wsOpen(url, headers) {
  return new Promise((resolveSocket, reject) => {
    const socket = new WebSocket(url, { headers, maxPayload: 1 << 30, perMessageDeflate: false });
    const first = new Promise((r) => socket.once('message', (data) => r(String(data))));
    socket.once('error', reject);
    socket.once('open', () => resolveSocket({ socket, first }));
  });
}

function wsClient(socket) {
  const waiting = new Map();
  socket.on('message', (data, isBinary) => {
    const head = (isBinary ? data : data).subarray(0, 96).toString('latin1');
    const id = /"id":(\d+)/.exec(head);
    if (!id) return;
    const entry = waiting.get(Number(id[1]));
    if (!entry) return;
    entry.bytes += data.length;
    const tail = data.subarray(data.length - 24).toString('latin1');
    if (head.includes('"type":"reject"')) {
      waiting.delete(Number(id[1]));
      entry.reject(new Error('rejected: ' + head));
    } else if (!tail.includes('"keepAlive":true')) {
      waiting.delete(Number(id[1]));
      entry.resolve(entry);
    }
  });
  return (id, text) =>
    new Promise((resolveCall, rejectCall) => {
      waiting.set(id, { resolve: resolveCall, reject: rejectCall, bytes: 0 });
      socket.send(text);
    });
}

// A web-mode host; the bench connects where the printed address leads.
async function startWebHost(sandbox) {
  const child = spawn(hostBinary, ['--data-dir', sandbox, '--photo-library', sandbox + '.photos', bundle], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = new URL(await firstLine(child));
  const headers = { Origin: address.origin, Cookie: 'gangway_session=' + address.searchParams.get('token') };
  const connect = async () => {
    const { socket, first } = await wsOpen(`ws://${address.host}/__gangway/bridge`, headers);
    await first;
    return socket;
  };
  return { child, connect, pid: child.pid, address: { url: `ws://${address.host}/__gangway/bridge`, headers } };
}

async function startNodeWs(sandbox) {
  const child = spawn(process.execPath, [join(root, 'bench/e2e/node-peer.mjs'), 'ws', sandbox, modules],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = Number(await firstLine(child));
  const connect = async () => {
    const { socket, first } = await wsOpen(`ws://127.0.0.1:${port}/`, {});
    await first;
    return socket;
  };
  return { child, connect, pid: child.pid };
}

async function startEcho() {
  const child = spawn(process.execPath, [join(root, 'bench/web/echo-server.mjs'), modules], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = Number(await firstLine(child));
  const connect = async () => (await wsOpen(`ws://127.0.0.1:${port}/`, {})).socket;
  return { child, connect, pid: child.pid, address: { url: `ws://127.0.0.1:${port}/`, headers: {} } };
}

async function stop(side) {
  const ended = new Promise((r) => side.child.once('exit', r));
  side.child.kill('SIGTERM');
  setTimeout(() => side.child.kill('SIGKILL'), 10000).unref();
  await ended;
}

// ---------------------------------------------------------------- sandbox

const scratch = mkdtempSync(join(process.env.BENCH_TMPDIR ?? tmpdir(), 'gangway-e2e-bench-'));
const sandbox = join(scratch, 'sandbox');
for (const folder of ['Documents', 'Library/Caches', 'tmp']) mkdirSync(join(sandbox, folder), { recursive: true });

function makeFile(name, mib) {
  const path = join(sandbox, 'Documents', name);
  const fd = openSync(path, 'w');
  const block = randomBytes(MiB);
  for (let i = 0; i < mib; i++) writeSync(fd, block);
  closeSync(fd);
  return path;
}

function makeDirectory(name, entries) {
  const path = join(sandbox, 'Documents', name);
  mkdirSync(path, { recursive: true });
  for (let i = 0; i < entries; i++) writeFileSync(join(path, `entry-${i}.txt`), 'x');
  return path;
}

function stdioHost() {
  return new StdioPeer(hostBinary, ['--stdio', '--data-dir', sandbox, '--photo-library', sandbox + '.photos', bundle]);
}

function stdioNode() {
  return new StdioPeer(process.execPath, [join(root, 'bench/e2e/node-peer.mjs'), 'stdio', sandbox]);
}

const call = (id, plugin, method, options) => JSON.stringify({ type: 'call', id, plugin, method, options });

// ---------------------------------------------------------------- figures

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Runs `work(peer)` on fresh peers of both sides, alternating; returns the
// medians of ms and of the peaks, and the ranges.
async function sideBySide(makeOurs, makeTheirs, work) {
  const result = { ours: [], theirs: [], oursPeak: [], theirsPeak: [], oursIdle: [], oursCpu: [], theirsCpu: [] };
  for (let run = 0; run < runs; run++) {
    for (const [make, key] of [[makeOurs, 'ours'], [makeTheirs, 'theirs']]) {
      const peer = make();
      await peer.ready;
      if (key === 'ours') result.oursIdle.push(procStatus(peer.pid, 'VmRSS'));
      const cpuBefore = cpuSeconds(peer.pid);
      const start = performance.now();
      await work(peer);
      result[key].push(performance.now() - start);
      result[key + 'Cpu'].push(cpuSeconds(peer.pid) - cpuBefore);
      result[key + 'Peak'].push(procStatus(peer.pid, 'VmHWM'));
      await peer.close();
    }
  }
  return {
    ours: median(result.ours), theirs: median(result.theirs),
    oursRange: [Math.min(...result.ours), Math.max(...result.ours)],
    theirsRange: [Math.min(...result.theirs), Math.max(...result.theirs)],
    oursPeak: median(result.oursPeak), theirsPeak: median(result.theirsPeak), oursIdle: median(result.oursIdle),
    oursCpu: median(result.oursCpu), theirsCpu: median(result.theirsCpu),
  };
}

function timeCommand(command) {
  const times = [];
  for (let run = 0; run < runs; run++) {
    const start = performance.now();
    const done = spawnSync('sh', ['-c', command], { stdio: 'ignore' });
    if (done.status !== 0) throw new Error(command + ' failed');
    times.push(performance.now() - start);
  }
  return median(times);
}

const rows = [];
const fmtMs = (ms) => (ms >= 1000 ? (ms / 1000).toFixed(2) + ' s' : ms.toFixed(1) + ' ms');
const fmtMiB = (bytes) => (bytes / MiB).toFixed(0) + ' MiB';
function row(figure, ours, baseline, ratio, goal, met, note = '') {
  rows.push({ figure, ours, baseline, ratio: ratio.toFixed(2), goal, met: met ? 'met' : 'NOT MET', note });
  console.error(`  ${figure}: ${ours} vs ${baseline}, ratio ${ratio.toFixed(2)} (${goal}: ${met ? 'met' : 'not met'}) ${note}`);
}

async function stdioFigures() {
  // Start-up to "ready".
  const start = await sideBySide(stdioHost, stdioNode, async () => {});
  {
    const timeToReady = async (make) => {
      const times = [];
      for (let run = 0; run < runs; run++) {
        const began = performance.now();
        const peer = make();
        await peer.ready;
        times.push(performance.now() - began);
        await peer.close();
      }
      return median(times);
    };
    const ours = await timeToReady(stdioHost);
    const theirs = await timeToReady(stdioNode);
    row('start-up to "ready" (stdio)', fmtMs(ours), 'Node ' + fmtMs(theirs), theirs / ours, '>= 1', theirs / ours >= 1,
      `idle RSS ${fmtMiB(start.oursIdle)}`);
  }

  // readFile, Base64 answer.
  makeFile('read.bin', size.readFile);
  const read = await sideBySide(stdioHost, stdioNode, (peer) =>
    peer.call(1, call(1, 'Filesystem', 'readFile', { path: 'read.bin', directory: 'DOCUMENTS' })));
  const readPeak = read.oursPeak / (size.readFile * MiB);
  row(`readFile ${size.readFile} MiB, Base64 (stdio)`, fmtMs(read.ours), 'Node ' + fmtMs(read.theirs),
    read.theirs / read.ours, '>= 1.5, peak <= 1.5x file', read.theirs / read.ours >= 1.5 && readPeak <= 1.5,
    `peak ${readPeak.toFixed(2)}x file (Node ${(read.theirsPeak / (size.readFile * MiB)).toFixed(2)}x)`);

  // readFileInChunks.
  const chunked = makeFile('chunked.bin', size.chunked);
  const chunkSize = size.chunk * MiB;
  const chunks = await sideBySide(stdioHost, stdioNode, (peer) =>
    peer.call(1, call(1, 'Filesystem', 'readFileInChunks', { path: 'chunked.bin', directory: 'DOCUMENTS', chunkSize })));
  const base64Ms = timeCommand(`base64 -w0 '${chunked}' > /dev/null`);
  const catMs = timeCommand(`cat '${chunked}' > /dev/null`);
  const chunkPeak = (chunks.oursPeak - chunks.oursIdle) / (chunkSize * 4 / 3);
  row(`readFileInChunks ${size.chunked} MiB, ${size.chunk} MiB chunks (stdio)`, fmtMs(chunks.ours), 'Node ' + fmtMs(chunks.theirs),
    chunks.theirs / chunks.ours, '>= 2, >= 0.5x base64 -w0, peak <= 4 chunks',
    chunks.theirs / chunks.ours >= 2 && base64Ms / chunks.ours >= 0.5 && chunkPeak <= 4,
    `base64 -w0 ${fmtMs(base64Ms)} (${(base64Ms / chunks.ours).toFixed(2)}x), cat ${fmtMs(catMs)}, peak ${chunkPeak.toFixed(1)} chunks above idle`);

  // writeFile from the web layer.
  const data = randomBytes(size.write * MiB).toString('base64');
  const message = Buffer.from(call(1, 'Filesystem', 'writeFile', { path: 'written.bin', directory: 'DOCUMENTS', data }));
  const write = await sideBySide(stdioHost, stdioNode, (peer) => peer.call(1, message));
  row(`writeFile ${size.write} MiB, Base64 (stdio)`, fmtMs(write.ours), 'Node ' + fmtMs(write.theirs), write.theirs / write.ours,
    '>= 1.5', write.theirs / write.ours >= 1.5, `peak ${(write.oursPeak / (size.write * MiB)).toFixed(2)}x data`);

  // readdir.
  makeDirectory('listing', size.readdir);
  const list = await sideBySide(stdioHost, stdioNode, (peer) =>
    peer.call(1, call(1, 'Filesystem', 'readdir', { path: 'listing', directory: 'DOCUMENTS' })));
  row(`readdir ${size.readdir} entries (stdio)`, fmtMs(list.ours), 'Node ' + fmtMs(list.theirs), list.theirs / list.ours,
    '>= 1', list.theirs / list.ours >= 1);
}

async function memoryAfterBusy() {
  makeFile('busy.bin', size.busyReads);
  makeDirectory('busy-dir', size.busyDirs);
  for (const [label, work] of [
    [`16 concurrent readFile of ${size.busyReads} MiB`, (peer) =>
      Promise.all(Array.from({ length: 16 }, (_, i) =>
        peer.call(i + 1, call(i + 1, 'Filesystem', 'readFile', { path: 'busy.bin', directory: 'DOCUMENTS' }))))],
    [`4 readdir of ${size.busyDirs} entries`, (peer) =>
      Promise.all(Array.from({ length: 4 }, (_, i) =>
        peer.call(i + 1, call(i + 1, 'Filesystem', 'readdir', { path: 'busy-dir', directory: 'DOCUMENTS' }))))],
  ]) {
    const peer = stdioHost();
    await peer.ready;
    await new Promise((r) => setTimeout(r, 200));
    const idle = procStatus(peer.pid, 'VmRSS');
    await work(peer);
    const busy = procStatus(peer.pid, 'VmHWM');
    await new Promise((r) => setTimeout(r, 1000));
    const after = procStatus(peer.pid, 'VmRSS');
    await peer.close();
    row(`memory 1 s after ${label}`, fmtMiB(after), `idle ${fmtMiB(idle)}`, after / idle, '<= 2x idle', after / idle <= 2,
      `peak ${fmtMiB(busy)}`);
  }
}

async function webSocketFigures() {
  // Small calls: 8 connections, 16 in flight each, against an echo server
  // taught the host's answer.
  const host = await startWebHost(sandbox);
  const echo = await startEcho();
  try {
    // One connection each to learn the host's answer and teach it.
    const hostSocket = await host.connect();
    const echoSocket = await echo.connect();
    const probe = wsClient(hostSocket);
    let answer = '';
    hostSocket.once('message', (data) => (answer = String(data)));
    await probe(1, call(1, 'App', 'getInfo', {}));
    const teach = wsClient(echoSocket);
    await teach(2, JSON.stringify({ type: 'teach', id: 2, method: 'getInfo', answer: answer.replace(/"id":\d+/, '"id":__ID__') }));
    // The calls come from driverThreads threads of two connections each, so
    // that the driver's own JavaScript is not what bounds the rate.
    const rate = async (target, pid) => {
      const workers = Array.from({ length: driverThreads }, (_, thread) => new Worker(
        join(root, 'bench/e2e/ws-driver.mjs'),
        { workerData: { modules, ...target, connections: 8 / driverThreads, inFlight: 16, seconds, thread,
                        threads: driverThreads, method: 'getInfo' } }));
      const next = (worker) => new Promise((resolve, reject) => {
        worker.once('message', resolve);
        worker.once('error', reject);
      });
      await Promise.all(workers.map(next));
      const cpuBefore = cpuSeconds(pid);
      const done = workers.map(next);
      for (const worker of workers) worker.postMessage('go');
      const counts = (await Promise.all(done)).map((message) => message.count);
      const cpu = cpuSeconds(pid) - cpuBefore;
      await Promise.all(workers.map((worker) => worker.terminate()));
      const count = counts.reduce((a, b) => a + b, 0);
      return { perSecond: count / seconds, cpuPerCall: cpu / count };
    };
    const results = { ours: [], theirs: [] };
    for (let run = 0; run < runs; run++) {
      results.ours.push(await rate(host.address, host.pid));
      results.theirs.push(await rate(echo.address, echo.pid));
    }
    const ours = median(results.ours.map((r) => r.perSecond));
    const theirs = median(results.theirs.map((r) => r.perSecond));
    const oursCpu = median(results.ours.map((r) => r.cpuPerCall));
    const theirsCpu = median(results.theirs.map((r) => r.cpuPerCall));
    row(`WebSocket App.getInfo, 8 connections x 16 in flight, ${driverThreads} driver threads`, `${ours.toFixed(0)}/s`, `ws echo ${theirs.toFixed(0)}/s`,
      ours / theirs, '>= 1.0, CPU/call <= 1.2x', ours / theirs >= 1 && oursCpu / theirsCpu <= 1.2,
      `CPU/call ${(oursCpu * 1e6).toFixed(0)} us vs ${(theirsCpu * 1e6).toFixed(0)} us`);
    hostSocket.close();
    echoSocket.close();
  } finally {
    await stop(host);
    await stop(echo);
  }

  // Large answers over WebSocket, client reading at full speed.
  makeFile('ws.bin', size.ws);
  for (const [label, options] of [
    [`readFile ${size.ws} MiB (WebSocket)`, { method: 'readFile', options: { path: 'ws.bin', directory: 'DOCUMENTS' } }],
    [`readFileInChunks ${size.ws} MiB, ${size.chunk} MiB chunks (WebSocket)`,
      { method: 'readFileInChunks', options: { path: 'ws.bin', directory: 'DOCUMENTS', chunkSize: size.chunk * MiB } }],
  ]) {
    const times = { ours: [], theirs: [] };
    const failures = { ours: 0, theirs: 0 };
    for (let run = 0; run < runs; run++) {
      for (const [start, key] of [[startWebHost, 'ours'], [startNodeWs, 'theirs']]) {
        const side = await start(sandbox);
        try {
          const socket = await side.connect();
          const client = wsClient(socket);
          const began = performance.now();
          const closed = new Promise((_, reject) => socket.once('close', () => reject(new Error('connection closed'))));
          await Promise.race([client(1, call(1, 'Filesystem', options.method, options.options)), closed]);
          times[key].push(performance.now() - began);
          socket.close();
        } catch {
          failures[key]++;
        } finally {
          await stop(side);
        }
      }
    }
    if (!times.ours.length || !times.theirs.length) {
      row(label, failures.ours ? 'cut off' : '-', failures.theirs ? 'cut off' : '-', 0, '>= 0.8', false,
        `${failures.ours} of ${runs} host runs failed`);
      continue;
    }
    const ours = median(times.ours);
    const theirs = median(times.theirs);
    row(label, fmtMs(ours), 'Node ws ' + fmtMs(theirs), theirs / ours, '>= 0.8', theirs / ours >= 0.8 && !failures.ours,
      failures.ours ? `${failures.ours} host runs failed` : '');
  }
}

try {
  console.error(`end-to-end benchmarks (${quick ? 'quick' : 'full'}: ${runs} alternating runs, medians)`);
  if (!only || only === 'stdio') await stdioFigures();
  if (!only || only === 'memory') await memoryAfterBusy();
  if (!only || only === 'websocket') await webSocketFigures();
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

const widths = ['figure', 'ours', 'baseline', 'ratio', 'goal', 'met'].map((key) =>
  Math.max(key.length, ...rows.map((r) => String(r[key]).length)));
const line = (cells) => '| ' + cells.map((c, i) => String(c).padEnd(widths[i])).join(' | ') + ' |';
console.log(line(['figure', 'ours', 'baseline', 'ratio', 'goal', 'met']));
console.log('|' + widths.map((w) => '-'.repeat(w + 2)).join('|') + '|');
for (const r of rows) console.log(line([r.figure, r.ours, r.baseline, r.ratio, r.goal, r.met]));
console.log('\nnotes:');
for (const r of rows) if (r.note) console.log(`- ${r.figure}: ${r.note}`);
