// gangway-host --dev (development only): the secrets survive a restart, so
// an open tab reconnects and reloads by itself; a change under public/
// reloads the application's frame; localhost:PORT is accepted beside
// 127.0.0.1:PORT; a refusal says which address to open. Without --dev none
// of this holds (the last test).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { statSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, launchBrowser, appFrame, enterApplication } from './support.mjs';

function request(port, path, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path, headers }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (body += chunk));
      res.on('end', () => resolve({ status: res.statusCode, body, headers: res.headers }));
    });
    req.on('error', reject);
    req.end();
  });
}

async function until(check, what, tries = 200) {
  for (let i = 0; i < tries; ++i) {
    if (await check().catch(() => false)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('timed out waiting for ' + what);
}

test('a restarted --dev host keeps its address and secrets; the open tab reconnects and reloads', async () => {
  let host = await startHost({ args: ['--dev'], plugins: { SplashScreen: { launchShowDuration: 0 } } });
  const context = await launchBrowser(host.dir);
  try {
    const control = join(host.dir, 'sandbox.control');
    assert.equal(statSync(control).mode & 0o777, 0o600);
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(host.address);
    await page.locator('body[data-app-state=active]').waitFor();
    const frameOrigin = new URL((await appFrame(page)).url()).origin;
    await page.evaluate(() => (window.beforeRestart = true));
    const first = host;
    await first.stop({ keep: true });
    assert.ok(existsSync(control), 'kept for the next run');
    host = await startHost({ args: ['--dev'], again: first });
    assert.equal(host.address, first.address, 'same port, same secret');
    // The page finds the host again and reloads itself.
    await until(() => page.evaluate(() => window.beforeRestart !== true && document.body.dataset.appState === 'active'), 'the reload');
    const frame = await appFrame(page);
    assert.equal(new URL(frame.url()).origin, frameOrigin, 'the application keeps its origin');
    await frame.waitForFunction(() => window.Gangway);
    assert.equal(await frame.evaluate(async () => (await window.Gangway.Plugins.App.getInfo()).name), 'Gangway Demo');
  } finally {
    await context.close();
    await host.stop();
  }
});

test('a change under public/ reloads the application\'s frame', async () => {
  const host = await startHost({ args: ['--dev'], plugins: {} });
  const context = await launchBrowser(host.dir);
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(host.address);
    const frame = await appFrame(page);
    await frame.waitForFunction(() => window.Gangway);
    await frame.evaluate(() => (window.beforeChange = true));
    const index = join(host.bundle, 'public/index.html');
    writeFileSync(index, readFileSync(index, 'utf8').replace('</body>', '<p id="changed">changed</p></body>'));
    await page.frameLocator('#app').locator('#changed').waitFor({ timeout: 10000 });
    const reloaded = await appFrame(page);
    assert.equal(await reloaded.evaluate(() => window.beforeChange), undefined);
  } finally {
    await context.close();
    await host.stop();
  }
});

test('with --dev, localhost:PORT is accepted as Host and Origin, exactly; a refusal says what to open', async () => {
  const host = await startHost({ args: ['--dev'] });
  try {
    const cookie = `gangway_session=${host.token}`;
    const cases = [
      ['127.0.0.1', { Host: host.host, Cookie: cookie }, 200],
      ['localhost', { Host: `localhost:${host.port}`, Cookie: cookie }, 200],
      ['localhost with its origin', { Host: `localhost:${host.port}`, Origin: `http://localhost:${host.port}`, Cookie: cookie }, 200],
      ['localhost with the other origin', { Host: `localhost:${host.port}`, Origin: host.origin, Cookie: cookie }, 403],
      ['localhost on another port', { Host: `localhost:${host.port + 1}`, Cookie: cookie }, 403],
      ['localhost without a port', { Host: 'localhost', Cookie: cookie }, 403],
      ['a name ending like it', { Host: `evil-localhost:${host.port}`, Cookie: cookie }, 403],
    ];
    for (const [reason, headers, status] of cases)
      assert.equal((await request(host.port, '/__gangway/host.js', headers)).status, status, reason);
    const refused = await request(host.port, '/__gangway/', { Host: host.host });
    assert.equal(refused.status, 403);
    assert.equal(refused.body, 'Forbidden: open the address that gangway-host printed when it started, which lets this browser in.\n');
    assert.equal(refused.body.includes(host.token), false);

    // In a browser at localhost, the frame is at localhost too, so it gets its cookie.
    const context = await launchBrowser(host.dir);
    try {
      const page = context.pages()[0] ?? (await context.newPage());
      await page.goto(host.address.replace('127.0.0.1', 'localhost'));
      const frame = await appFrame(page);
      assert.match(frame.url(), /^http:\/\/localhost:\d+\/$/);
      await frame.waitForFunction(() => window.Gangway);
      assert.equal(await frame.evaluate(async () => (await window.Gangway.Plugins.App.getState()).isActive), true);
    } finally {
      await context.close();
    }
  } finally {
    await host.stop();
  }
});

test('without --dev: fresh secrets at each start, no localhost, a plain refusal, no secret on disk', async () => {
  const first = await startHost();
  const control = join(first.dir, 'sandbox.control');
  const kept = JSON.parse(readFileSync(control, 'utf8'));
  assert.deepEqual(Object.keys(kept).sort(), ['port', 'token']);
  const app = await enterApplication(first);
  const onDisk = readFileSync(control, 'utf8');
  assert.equal(onDisk.includes(first.token), false);
  assert.equal(onDisk.includes(app.cookie.split('=')[1]), false);
  assert.equal((await request(first.port, '/__gangway/host.js', { Host: `localhost:${first.port}`, Cookie: `gangway_session=${first.token}` })).status, 403);
  const refused = await request(first.port, '/__gangway/', { Host: first.host });
  assert.equal(refused.body, 'Forbidden\n');
  await first.stop({ keep: true });
  assert.equal(existsSync(control), false, 'removed at exit');
  const second = await startHost({ again: first });
  try {
    assert.notEqual(second.token, first.token);
  } finally {
    await second.stop();
  }
});
