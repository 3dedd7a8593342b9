// One thread of the call-rate driver (bench.mjs starts several, so that the
// driver is not what bounds the rate): opens its connections, says
// "connected", and on "go" keeps `inFlight` calls out on each for `seconds`,
// then posts how many were answered. A call's id is unique across threads
// (thread index in the low digits).
import { parentPort, workerData } from 'node:worker_threads';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const { modules, url, headers, connections, inFlight, seconds, thread, threads, method } = workerData;
const require = createRequire(join(modules, 'package.json'));
const WebSocket = require('ws');

function open() {
  return new Promise((resolveSocket, reject) => {
    const socket = new WebSocket(url, { headers, perMessageDeflate: false });
    socket.once('error', reject);
    // The host greets a connection first; the echo server says nothing.
    socket.once('open', () => resolveSocket(socket));
  });
}

function client(socket) {
  const waiting = new Map();
  socket.on('message', (data) => {
    const id = /"id":(\d+)/.exec(data.subarray(0, 96).toString('latin1'));
    const resolve = id && waiting.get(Number(id[1]));
    if (!resolve) return;
    waiting.delete(Number(id[1]));
    resolve();
  });
  return (id) =>
    new Promise((resolve) => {
      waiting.set(id, resolve);
      socket.send(JSON.stringify({ type: 'call', id, plugin: 'App', method, options: {} }));
    });
}

const sockets = await Promise.all(Array.from({ length: connections }, open));
const clients = sockets.map(client);
parentPort.postMessage({ connected: true });
parentPort.once('message', async () => {
  let next = 1;
  let count = 0;
  const end = performance.now() + seconds * 1000;
  await Promise.all(clients.flatMap((call) => Array.from({ length: inFlight }, async () => {
    while (performance.now() < end) {
      await call((next++) * threads + thread);
      count++;
    }
  })));
  for (const socket of sockets) socket.close();
  parentPort.postMessage({ count });
});
