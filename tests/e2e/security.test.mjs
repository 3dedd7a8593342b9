// The web host refuses what docs/protocol.md says it must, before any
// handler runs, never serves its secrets, and keeps the application's origin
// apart from the host page's (the device's).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import WebSocket from 'ws';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { startHost, launchBrowser, hostBinary, enterApplication, appFrame } from './support.mjs';

let host, app;
before(async () => {
  host = await startHost();
  app = await enterApplication(host);
});
after(async () => {
  await host?.stop();
});

// A request to the host page's origin, or (to: app) to the application's.
function request(path, headers = {}, method = 'GET', to = host) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: to.port, path, method, headers: { Host: to.host, ...headers } }, (res) => {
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
function upgrade(headers, to = host) {
  return new Promise((resolve) => {
    const socket = new WebSocket(`ws://127.0.0.1:${to.port}/__gangway/bridge`, { headers: { Host: to.host, ...headers } });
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
    const result = await request(path, { Cookie: app.cookie }, 'GET', app);
    assert.equal(result.status, status, path);
    if (type) assert.equal(result.headers['content-type'], type, path);
    assert.equal(result.headers['cross-origin-resource-policy'], 'same-origin', path);
  }
  const page = await request('/index.html', { Cookie: app.cookie }, 'GET', app);
  assert.ok(page.body.indexOf('<script type="module" src="/__gangway/gangway.js"></script>') < page.body.indexOf('demo.js'),
    'the client comes before the page\'s own scripts');
});

test('each origin serves its own part: the device\'s tools never reach the application\'s origin', async () => {
  const both = `${cookie()}; ${app.cookie}`;
  const cases = [
    ['host page on the device', host, '/__gangway/', 200],
    ['testing entry on the device', host, '/__gangway/testing.js', 200],
    ['its types on the device', host, '/__gangway/testing.d.ts', 200],
    ['no application on the device\'s origin', host, '/index.html', 404],
    ['no host page for the application', app, '/__gangway/', 404],
    ['no testing entry for the application', app, '/__gangway/testing.js', 404],
    ['no host script for the application', app, '/__gangway/host.js', 404],
    ['no frame tickets for the application', app, '/__gangway/frame', 404],
  ];
  for (const [reason, to, path, status] of cases) assert.equal((await request(path, { Cookie: both }, 'GET', to)).status, status, reason);
  // A ticket is asked for with the device's cookie only, by POST.
  assert.equal((await request('/__gangway/frame', { Cookie: app.cookie }, 'POST')).status, 403);
  assert.equal((await request('/__gangway/frame', { Cookie: app.cookie }, 'POST', app)).status, 405);
  // The application's cookie is its own: HttpOnly, Strict, not the device's secret.
  assert.match(app.setCookie, /^gangway_app=[0-9a-f]{64}; Path=\/; HttpOnly; SameSite=Strict$/);
  assert.equal(app.setCookie.includes(host.token), false);
  assert.notEqual(app.port, host.port);
  // The ticket was used up.
  assert.equal((await request(new URL(app.url).pathname + new URL(app.url).search, {}, 'GET', app)).status, 403);
});

test('the application\'s bridge takes only its own cookie and origin, and refuses system actions', async () => {
  const cases = [
    ['the device\'s cookie', { Cookie: cookie(), Origin: app.origin }, 403],
    ['the device\'s origin', { Cookie: app.cookie, Origin: host.origin }, 403],
    ['its own', { Cookie: app.cookie, Origin: app.origin }, 101],
  ];
  for (const [reason, headers, status] of cases) assert.equal((await upgrade(headers, app)).status, status, reason);
  assert.equal((await upgrade({ Cookie: `${cookie()}; ${app.cookie}`, Origin: app.origin })).status, 403, 'the device\'s bridge from the application\'s origin');

  const answer = await new Promise((resolve) => {
    const socket = new WebSocket(`ws://127.0.0.1:${app.port}/__gangway/bridge`, { headers: { Cookie: app.cookie, Origin: app.origin } });
    socket.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.type === 'ready') socket.send(JSON.stringify({ type: 'system', id: 1, action: 'openUrl', url: 'gangwaydemo://x' }));
      if (message.id === 1) {
        resolve(message);
        socket.close();
      }
    });
  });
  assert.deepEqual(answer, { type: 'reject', id: 1, error: { message: 'System actions are accepted only from the device (the host page), not from the application' } });
});

test('a request that repeats Host or Origin is answered 400', async () => {
  // Written by hand: HTTP clients will not send a header twice.
  const raw = (lines) => new Promise((resolve, reject) => {
    const socket = net.connect(host.port, '127.0.0.1', () =>
      socket.end(['GET /__gangway/host.js HTTP/1.1', `Cookie: ${cookie()}`, 'Connection: close', ...lines, '', ''].join('\r\n')));
    let answer = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => (answer += chunk));
    socket.on('end', () => resolve(Number(answer.slice(9, 12))));
    socket.on('error', reject);
  });
  const cases = [
    ['each once', [`Host: ${host.host}`], 200],
    ['two Host, the right one first', [`Host: ${host.host}`, 'Host: evil.example'], 400],
    ['two Origin, the right one first', [`Host: ${host.host}`, `Origin: ${host.origin}`, 'Origin: http://evil.example'], 400],
  ];
  for (const [reason, lines, status] of cases) assert.equal(await raw(lines), status, reason);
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
  const paths = ['/', '/__gangway/', '/__gangway/host.js', '/__gangway/gangway.js', '/__gangway/testing.js',
    '/__gangway/gangway.d.ts', '/__gangway/device.json', '/missing'];
  const bodies = [];
  for (const path of paths) bodies.push((await request(path, { Cookie: cookie() })).body);
  for (const path of ['/', '/index.html', '/demo.js', '/__gangway/gangway.js', '/missing'])
    bodies.push((await request(path, { Cookie: app.cookie }, 'GET', app)).body);
  bodies.push((await request('/__gangway/frame', { Cookie: cookie(), Origin: host.origin }, 'POST')).body);
  const appSecret = app.cookie.split('=')[1];
  bodies.push((await request('/index.html', {})).body); // refused
  bodies.push((await request('/__gangway/?token=' + host.token, {})).body); // the exchange itself
  for (const [i, body] of bodies.entries()) {
    assert.equal(body.includes(host.token), false, `body ${i}`);
    assert.equal(body.includes(appSecret), false, `body ${i}: the application's secret`);
  }
  assert.equal(host.stderr().includes(host.token), false, 'not in the log');
  assert.equal(host.stderr().includes(appSecret), false, 'not in the log');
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

test('in a real browser the application\'s frame cannot reach the device', async () => {
  const context = await launchBrowser(host.dir);
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(host.address);
    const frame = await appFrame(page);
    assert.notEqual(new URL(frame.url()).origin, host.origin, 'the frame is another origin');
    await frame.waitForFunction(() => window.Gangway && window.Gangway.ready);
    const results = await frame.evaluate(async (hostOrigin) => {
      const out = {};
      // Its own client offers no system actions...
      out.systemExported = typeof window.Gangway.system;
      // ...and its connection refuses them whoever sends them.
      const client = window.Gangway.createClient();
      await client.ready;
      out.system = await client.request({ type: 'system', action: 'didEnterBackground' }).then(() => 'resolved', (e) => e.message);
      client.close();
      // The host page's files cannot be read from here.
      out.fetchCors = await fetch(hostOrigin + '/__gangway/testing.js').then((r) => 'status ' + r.status, (e) => e.name);
      out.fetchNoCors = await fetch(hostOrigin + '/__gangway/host.js', { mode: 'no-cors', credentials: 'include' }).then((r) => r.type, (e) => e.name);
      out.script = await import(hostOrigin + '/__gangway/testing.js').then(() => 'loaded', (e) => e.name);
      // Nor its connection opened.
      out.socket = await new Promise((resolve) => {
        const ws = new WebSocket(hostOrigin.replace('http', 'ws') + '/__gangway/bridge');
        ws.onmessage = () => resolve('message');
        ws.onclose = () => resolve('closed');
      });
      // Nor the page scripted.
      try {
        out.parent = String(window.parent.document.title);
      } catch (e) {
        out.parent = e.name;
      }
      return out;
    }, host.origin);
    assert.deepEqual(results, {
      systemExported: 'undefined',
      system: 'System actions are accepted only from the device (the host page), not from the application',
      fetchCors: 'TypeError',
      fetchNoCors: 'TypeError',
      script: 'TypeError',
      socket: 'closed',
      parent: 'SecurityError',
    });
    // The host page itself still drives the application.
    await page.locator('body[data-app-state]').waitFor();
    const state = await page.evaluate(async () => (await import('/__gangway/testing.js')).system('resizeWindow', { width: 400, height: 800 }).then(() => 'ok'));
    assert.equal(state, 'ok');
  } finally {
    await context.close();
  }
});
