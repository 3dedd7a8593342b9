// The web host refuses what PROTOCOL.md says it must, before any handler
// runs, and never serves its secret.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import WebSocket from 'ws';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { startHost, launchBrowser, hostBinary } from './support.mjs';

let host;
before(async () => {
  host = await startHost();
});
after(async () => {
  await host?.stop();
});

function request(path, headers = {}, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: host.port, path, method, headers: { Host: host.host, ...headers } }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (body += chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

const cookie = () => `gangway_session=${host.token}`;

// Opens a WebSocket and reports how it ended: "open" with the first message,
// or the HTTP status of the refused upgrade.
function upgrade(headers) {
  return new Promise((resolve) => {
    const socket = new WebSocket(`ws://127.0.0.1:${host.port}/__gangway/bridge`, { headers: { Host: host.host, ...headers } });
    socket.on('unexpected-response', (req, res) => {
      resolve({ status: res.statusCode, cors: res.headers['cross-origin-resource-policy'] });
      req.destroy();
    });
    socket.on('message', (data) => {
      resolve({ status: 101, first: JSON.parse(String(data)) });
      socket.close();
    });
    socket.on('error', () => {});
  });
}

test('an upgrade with the cookie and the served origin gets "ready"', async () => {
  const result = await upgrade({ Cookie: cookie(), Origin: host.origin });
  assert.equal(result.status, 101);
  assert.equal(result.first.type, 'ready');
});

test('upgrades are refused with 403 before any plugin runs', async () => {
  const cases = [
    ['another origin', { Cookie: cookie(), Origin: 'http://127.0.0.1:1' }],
    ['an origin that only starts like ours', { Cookie: cookie(), Origin: host.origin + '.evil.example' }],
    ['no origin', { Cookie: cookie() }],
    ['no cookie', { Origin: host.origin }],
    ['a wrong cookie', { Cookie: 'gangway_session=' + '0'.repeat(64), Origin: host.origin }],
    ['the secret cut short', { Cookie: 'gangway_session=' + host.token.slice(0, -1), Origin: host.origin }],
    ['a foreign Host', { Cookie: cookie(), Origin: host.origin, Host: 'localhost:' + host.port }],
    ['a rebinding Host', { Cookie: cookie(), Origin: host.origin, Host: 'attacker.example' }],
  ];
  for (const [reason, headers] of cases) {
    const result = await upgrade(headers);
    assert.equal(result.status, 403, reason);
    assert.equal(result.cors, 'same-origin', reason);
  }
});

test('requests with a foreign Host, a foreign Origin or no cookie are refused', async () => {
  const cases = [
    ['foreign Host', '/index.html', { Cookie: cookie(), Host: 'evil.example' }],
    ['Host without port', '/index.html', { Cookie: cookie(), Host: '127.0.0.1' }],
    ['foreign Origin', '/index.html', { Cookie: cookie(), Origin: 'http://evil.example' }],
    ['no cookie', '/index.html', {}],
    ['wrong cookie', '/__gangway/gangway.js', { Cookie: 'gangway_session=nope' }],
    ['wrong token', '/__gangway/?token=' + 'f'.repeat(64), {}],
    ['control without its token', '/__gangway/control/open-url', { Cookie: cookie() }, 'POST'],
    ['control with the session secret', '/__gangway/control/open-url', { Authorization: 'Bearer ' + host.token }, 'POST'],
  ];
  for (const [reason, path, headers, method] of cases) {
    const result = await request(path, headers, method);
    assert.equal(result.status, 403, reason);
    assert.equal(result.headers['cross-origin-resource-policy'], 'same-origin', reason);
    assert.equal(result.headers['access-control-allow-origin'], undefined, reason);
  }
});

test('open-url needs its own token and a running host', async () => {
  const run = (args) => new Promise((resolveRun) =>
    execFile(hostBinary(), ['open-url', ...args], (error, stdout, stderr) => resolveRun({ code: error ? error.code : 0, stdout, stderr })));
  assert.equal((await run(['--data-dir', host.dataDir, 'gangwaydemo://x'])).code, 0);
  const none = await run(['--data-dir', host.dataDir + '-elsewhere', 'gangwaydemo://x']);
  assert.equal(none.code, 1);
  assert.match(none.stderr, /no running web host/);
  assert.equal((await run([])).code, 2);
  assert.equal((await run(['--data-dir', host.dataDir])).code, 2);
  // The right control token from a foreign Host is still refused.
  const control = JSON.parse(readFileSync(host.dataDir + '.control', 'utf8'));
  assert.notEqual(control.token, host.token);
  const foreign = await request('/__gangway/control/open-url', { Host: 'evil.example', Authorization: 'Bearer ' + control.token }, 'POST');
  assert.equal(foreign.status, 403);
});

test('files are confined to public/, typed, and never listed', async () => {
  const cases = [
    ['/index.html', 200, 'text/html; charset=utf-8'],
    ['/', 200, 'text/html; charset=utf-8'],
    ['/demo.js', 200, 'text/javascript; charset=utf-8'],
    ['/demo.css', 200, 'text/css; charset=utf-8'],
    ['/__gangway/gangway.js', 200, 'text/javascript; charset=utf-8'],
    ['/../Info.plist', 404],
    ['/%2e%2e/Info.plist', 404],
    ['/..%2fgangway.config.json', 404],
    ['/__gangway/launch/Info.plist', 404],
    ['/nothing-here.js', 404],
  ];
  for (const [path, status, type] of cases) {
    const result = await request(path, { Cookie: cookie() });
    assert.equal(result.status, status, path);
    if (type) assert.equal(result.headers['content-type'], type, path);
    assert.equal(result.headers['cross-origin-resource-policy'], 'same-origin', path);
  }
  const page = await request('/index.html', { Cookie: cookie() });
  assert.ok(page.body.indexOf('<script type="module" src="/__gangway/gangway.js"></script>') < page.body.indexOf('demo.js'),
    'the client comes before the page\'s own scripts');
});

test('the token exchange sets the cookie and redirects only within the origin', async () => {
  const cases = [['/__gangway/', '/__gangway/'], ['/index.html', '/index.html'], ['//evil.example/', '/__gangway/']];
  for (const [path, location] of cases) {
    const result = await request(path + '?token=' + host.token, {});
    assert.equal(result.status, 303, path);
    assert.equal(result.headers.location, location, path);
    assert.deepEqual(result.headers['set-cookie'], [`gangway_session=${host.token}; Path=/; HttpOnly; SameSite=Strict`], path);
  }
});

test('the secret appears in no response body', async () => {
  const paths = ['/', '/index.html', '/demo.js', '/__gangway/', '/__gangway/host.js', '/__gangway/gangway.js',
    '/__gangway/gangway.d.ts', '/__gangway/device.json', '/missing'];
  const bodies = [];
  for (const path of paths) bodies.push((await request(path, { Cookie: cookie() })).body);
  bodies.push((await request('/index.html', {})).body); // refused
  bodies.push((await request('/__gangway/?token=' + host.token, {})).body); // the exchange itself
  for (const [i, body] of bodies.entries()) assert.equal(body.includes(host.token), false, `body ${i}`);
  assert.equal(host.stderr().includes(host.token), false, 'not in the log');
});

test('a page of another origin cannot open the bridge in a real browser', async () => {
  // Another port on loopback is another origin but the same site, so the
  // browser sends the cookie: the Origin check is what refuses it.
  const evil = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(`<script>
      const ws = new WebSocket('ws://127.0.0.1:${host.port}/__gangway/bridge');
      ws.onmessage = (e) => { document.title = 'message ' + e.data.slice(0, 20); };
      ws.onclose = () => { if (!document.title) document.title = 'closed'; };
    </script>`);
  });
  await new Promise((r) => evil.listen(0, '127.0.0.1', r));
  const context = await launchBrowser(host.dir);
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(host.address);
    await page.goto(`http://127.0.0.1:${evil.address().port}/`);
    await page.waitForFunction(() => document.title !== '', null, { timeout: 10000 });
    assert.equal(await page.title(), 'closed');
  } finally {
    await context.close();
    evil.close();
  }
});
