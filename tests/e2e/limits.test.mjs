// The web host at its file-descriptor limit: it stops accepting for a while
// instead of spinning on the processor, and serves again once connections
// close.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { readFileSync, readdirSync } from 'node:fs';
import { startHost } from './support.mjs';

// Processor time the process has used, in clock ticks (user + system).
function cpuTicks(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

function connect(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => resolve(socket));
    socket.on('error', reject);
  });
}

function get(host, path) {
  return fetch(host.origin + path, { headers: { Cookie: `gangway_session=${host.token}` } }).then((r) => r.status);
}

test('out of file descriptors, the host waits instead of spinning, then serves again', async () => {
  // A first host tells how many descriptors one needs when idle.
  const probe = await startHost();
  const idle = readdirSync(`/proc/${probe.pid}/fd`).length;
  await probe.stop();

  const limit = idle + 6;
  const host = await startHost({ wrap: ['prlimit', `--nofile=${limit}:${limit}`, '--'] });
  const sockets = [];
  try {
    assert.equal(await get(host, '/__gangway/host.js'), 200);
    // More connections than descriptors left; the kernel completes them and
    // they wait in the listen queue.
    for (let i = 0; i < 24; ++i) sockets.push(await connect(host.port));
    await new Promise((r) => setTimeout(r, 300));
    assert.ok(readdirSync(`/proc/${host.pid}/fd`).length >= limit - 1, 'at the limit');
    const before = cpuTicks(host.pid);
    await new Promise((r) => setTimeout(r, 1000));
    const used = cpuTicks(host.pid) - before;
    // Spinning would use about one tick per hundredth of a second.
    assert.ok(used < 30, `the host used ${used} ticks in a second at its limit`);
    for (const socket of sockets) socket.destroy();
    sockets.length = 0;
    let status = 0;
    for (let i = 0; i < 50 && status !== 200; ++i) {
      status = await get(host, '/__gangway/host.js').catch(() => 0);
      if (status !== 200) await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(status, 200, 'serves again');
    assert.match(host.stderr(), /out of file descriptors/);
  } finally {
    for (const socket of sockets) socket.destroy();
    await host.stop();
  }
});
