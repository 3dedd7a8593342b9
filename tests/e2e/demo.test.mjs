// The demo in a real browser: the host page frames it, the plugins answer
// through the page, native UI is drawn and answered, the page's lifecycle
// drives the application state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { readFileSync, existsSync, mkdirSync, writeFileSync, truncateSync, rmSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, dirname } from 'node:path';
import { startHost, launchBrowser, pluginNames, artifacts, hostBinary, appFrame } from './support.mjs';

let host, context, page, frame, plugins;

before(async () => {
  // The overlay stays up long enough for a slow browser start to see it.
  host = await startHost({ plugins: { SplashScreen: { launchShowDuration: 8000, launchAutoHide: true, backgroundColor: '#1E3A5F', showSpinner: true, spinnerColor: '#FFFFFF' } } });
  context = await launchBrowser(host.dir);
  page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(host.address);
  frame = page.frameLocator('#app');
  plugins = await pluginNames(page);
});

after(async () => {
  await context?.close();
  await host?.stop();
});

async function eventLog() {
  return frame.locator('#event-log li').evaluateAll((items) => items.map((item) => item.dataset.event).reverse());
}

test('the printed address sets the session cookie and lands on the host page without the token', async () => {
  assert.equal(page.url(), host.origin + '/__gangway/');
  const cookies = await context.cookies(host.origin);
  const session = cookies.find((cookie) => cookie.name === 'gangway_session');
  assert.ok(session, 'session cookie set');
  assert.equal(session.httpOnly, true);
  assert.equal(session.sameSite, 'Strict');
  assert.equal(await page.evaluate(() => document.cookie), '', 'the cookie is not readable by scripts');
});

test('the demo loads behind the splash overlay, which fades away', async (t) => {
  if (!plugins.includes('SplashScreen')) return t.skip('the SplashScreen plugin is not built yet');
  // The host page receives the overlay's current state when it connects.
  await page.locator('body[data-splash=attached]').waitFor({ timeout: 8000 });
  await page.screenshot({ path: join(artifacts, 'splash-overlay.png') });
  assert.equal(await page.locator('#touch-shield').isHidden(), false, 'touches are blocked while it is up');
  await page.locator('body[data-splash=detached]').waitFor({ timeout: 20000 });
  assert.equal(await page.locator('#splash').isHidden(), true);
  assert.equal(await page.locator('#touch-shield').isHidden(), true);
});

test('the App plugin answers through the page', async () => {
  await frame.locator('body[data-ready=true]').waitFor({ timeout: 10000 });
  await frame.locator('dd[data-key=Name]').waitFor();
  const info = Object.fromEntries(
    await frame.locator('dd[data-key]').evaluateAll((items) => items.map((dd) => [dd.dataset.key, dd.textContent])),
  );
  assert.equal(info.Name, 'Gangway Demo');
  assert.equal(info.Identifier, 'dev.gangway.demo');
  assert.equal(info.Active, 'true');
  // A method that is not available here rejects with the bridge's code.
  const rejection = await page.frame({ url: /\/$/ }).evaluate(() =>
    window.Gangway.Plugins.App.exitApp().then(() => null, (error) => ({ message: error.message, code: error.code, isError: error instanceof Error })));
  assert.deepEqual(rejection, { message: 'Not implemented', code: 'UNIMPLEMENTED', isError: true });
});

test('plugins that are not built show as not available yet', async () => {
  for (const [section, name] of [['files', 'Filesystem'], ['media', 'Media'], ['share', 'Share'], ['splash', 'SplashScreen']]) {
    const badge = (await frame.locator(`#${section} .badge`).textContent()).trim();
    assert.equal(badge, plugins.includes(name) ? 'ready' : 'not available yet', section);
  }
});

test('hiding and showing the page yields pause and resume', async () => {
  const before = (await eventLog()).length;
  // Headless chromium keeps every page visible, so the page is told it was
  // hidden the way the browser tells it: visibilityState and the event.
  const setVisibility = (state) =>
    page.evaluate((value) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => value });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => value === 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
  await setVisibility('hidden');
  await page.locator('body[data-app-state=background]').waitFor();
  await setVisibility('visible');
  await page.locator('body[data-app-state=active], body[data-app-state=inactive]').first().waitFor();
  await frame.locator('#event-log li[data-event=resume]').waitFor();
  const events = (await eventLog()).slice(before);
  assert.deepEqual(events.slice(0, 3), ['appStateChange', 'pause', 'resume']);
});

test('a URL sent with gangway-host open-url reaches the page as appUrlOpen', async () => {
  const { stdout } = await promisify(execFile)(hostBinary(), ['open-url', '--data-dir', host.dataDir, 'gangwaydemo://open/item?id=7']);
  assert.equal(stdout.trim(), 'delivered');
  await frame.locator('#event-log li[data-event=appUrlOpen]').waitFor();
  const text = await frame.locator('#event-log li[data-event=appUrlOpen]').first().textContent();
  assert.match(text, /"url":"gangwaydemo:\/\/open\/item\?id=7"/);
  await frame.locator('dd[data-key="Launch URL"]', { hasText: 'gangwaydemo://open/item?id=7' }).waitFor();
});

test('a file written through the page is on disk', async (t) => {
  if (!plugins.includes('Filesystem')) return t.skip('the Filesystem plugin is not built yet');
  await frame.locator('#fs-directory').selectOption('DOCUMENTS');
  await frame.locator('#fs-path').fill('e2e/written.txt');
  await frame.locator('#fs-encoding').selectOption('utf8');
  await frame.locator('#fs-data').fill('written by the browser test');
  await frame.locator('#fs-recursive').check();
  await frame.locator('button[data-fs=writeFile]').click();
  await frame.locator('#fs-output', { hasText: 'uri' }).waitFor();
  const path = join(host.dataDir, 'Documents/e2e/written.txt');
  assert.ok(existsSync(path), 'file exists');
  assert.equal(readFileSync(path, 'utf8'), 'written by the browser test');
  await frame.locator('button[data-fs=readFileInChunks]').click();
  await frame.locator('#fs-output', { hasText: 'written by the browser test' }).waitFor();
});

test('a share sheet appears and its chosen activity reaches the promise', async (t) => {
  if (!plugins.includes('Share')) return t.skip('the Share plugin is not built yet');
  await frame.locator('#share-text').click();
  const sheet = page.locator('#share-sheet[open]');
  await sheet.waitFor({ timeout: 5000 });
  assert.match(await page.locator('#share-items').textContent(), /Hello from Gangway!/);
  await page.screenshot({ path: join(artifacts, 'share-sheet.png') });
  await sheet.locator('button[data-activity="com.gangway.activity.message"]').click();
  await frame.locator('#share-output', { hasText: 'com.gangway.activity.message' }).waitFor();
  // Dismissing the next one rejects with the plugin's message.
  await frame.locator('#share-link').click();
  await sheet.waitFor();
  await page.locator('#share-cancel').click();
  await frame.locator('#share-output', { hasText: 'Share canceled' }).waitFor();
});

test('the splash screen shows and hides on request', async (t) => {
  if (!plugins.includes('SplashScreen')) return t.skip('the SplashScreen plugin is not built yet');
  await page.locator('body[data-splash=detached]').waitFor({ timeout: 20000 });
  await frame.locator('#splash-in').fill('0');
  await frame.locator('#splash-for').fill('300');
  await frame.locator('#splash-out').fill('100');
  await frame.locator('#splash-show').click();
  await page.locator('body[data-splash=attached]').waitFor();
  // "show" resolves when the automatic hide starts.
  await frame.locator('#splash-output', { hasText: '(resolved without data)' }).waitFor();
  await page.locator('body[data-splash=detached]').waitFor();
});

test('screenshots of the page are kept', async () => {
  await page.screenshot({ path: join(artifacts, 'demo.png') });
});

test('a chunked read stops when its handle or its signal cancels it', async (t) => {
  if (!plugins.includes('Filesystem')) return t.skip('the Filesystem plugin is not built yet');
  // 4096 chunks of 16 KiB: far more than the socket's buffers hold, so the
  // host cannot have read to the end before the cancel reaches it (a file
  // that fits in them may be read whole first, and the cancel then finds the
  // call finished).
  const file = join(host.dataDir, 'Library/Caches/e2e/big.txt');
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, 'x'.repeat(64 << 20));
  const app = await appFrame(page);
  await app.waitForFunction(() => window.Gangway);
  const outcome = await app.evaluate(async () => {
    const { Filesystem } = window.Gangway.Plugins;
    const read = (cancelWith) => new Promise((resolve) => {
      const controller = new AbortController();
      const answers = { chunks: 0, errors: [] };
      let handle;
      Filesystem.readFileInChunks({ path: 'e2e/big.txt', directory: 'CACHE', encoding: 'utf8', chunkSize: 16384, signal: controller.signal }, (data, error) => {
        if (error) {
          answers.errors.push(error.code);
          setTimeout(() => resolve(answers), 200); // nothing more may come
          return;
        }
        answers.chunks += 1;
        if (answers.chunks === 1) {
          if (cancelWith === 'handle') Promise.resolve().then(() => handle.cancel());
          else controller.abort();
        }
        if (data && data.data === '') resolve({ ...answers, finished: true });
      }).then((h) => (handle = h));
    });
    const early = new AbortController();
    early.abort();
    const dropped = await Filesystem.stat({ path: 'e2e/big.txt', directory: 'CACHE', signal: early.signal }).then(() => 'resolved', (e) => e.code);
    return { handle: await read('handle'), signal: await read('signal'), dropped };
  });
  rmSync(file);
  for (const how of ['handle', 'signal']) {
    assert.deepEqual(outcome[how].errors, ['CANCELED'], how);
    assert.ok(outcome[how].chunks < 4096, `${how}: stopped early (${outcome[how].chunks} chunks)`);
    assert.equal(outcome[how].finished, undefined, how);
  }
  assert.equal(outcome.dropped, 'CANCELED');
});

// What the host read from disk, from /proc: the chunked read of a 1 GiB file
// cancelled after its first chunk must stop reading, not run to the end.
function bytesReadByHost() {
  const io = readFileSync(`/proc/${host.pid}/io`, 'utf8');
  return Number(/^rchar: (\d+)$/m.exec(io)[1]);
}

// A sparse file of 1 GiB in the sandbox's caches (zeros that cost no disk);
// its path on disk.
function sparseGibibyte(name) {
  const file = join(host.dataDir, 'Library/Caches/e2e', name);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, '');
  truncateSync(file, 1 << 30);
  return file;
}

test('a chunked read of 1 GiB cancelled through its signal stops reading', async (t) => {
  if (!plugins.includes('Filesystem')) return t.skip('the Filesystem plugin is not built yet');
  const file = sparseGibibyte('huge.bin');
  const app = await appFrame(page);
  await app.waitForFunction(() => window.Gangway);
  const before = bytesReadByHost();
  const outcome = await app.evaluate(() => new Promise((resolve) => {
    const { Filesystem } = window.Gangway.Plugins;
    const controller = new AbortController();
    const answers = { chunks: 0, errors: [] };
    Filesystem.readFileInChunks({ path: 'e2e/huge.bin', directory: 'CACHE', chunkSize: 65536, signal: controller.signal }, (data, error) => {
      if (error) {
        answers.errors.push(error.code);
        setTimeout(() => resolve(answers), 500); // time for a read that went on to show
        return;
      }
      answers.chunks += 1;
      if (answers.chunks === 1) controller.abort();
      if (data && data.data === '') resolve({ ...answers, finished: true });
    });
  }));
  const read = bytesReadByHost() - before;
  rmSync(file);
  t.diagnostic(`${outcome.chunks} chunks, ${read} bytes read by the host`);
  assert.deepEqual(outcome.errors, ['CANCELED']);
  assert.equal(outcome.finished, undefined);
  assert.ok(outcome.chunks < 64, `${outcome.chunks} chunks arrived`);
  assert.ok(read < 64 * 1024 * 1024, `the host read ${read} bytes of the 1 GiB file`);
});

test('a download cancelled through its signal leaves no partial file and the old destination', async (t) => {
  if (!plugins.includes('Filesystem')) return t.skip('the Filesystem plugin is not built yet');
  // A server that sends the head of a body and then holds the rest.
  let requested;
  const started = new Promise((resolve) => (requested = resolve));
  const held = [];
  const server = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(1 << 20) });
    response.write(Buffer.alloc(4096, 1));
    held.push(response);
    requested();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const url = `http://127.0.0.1:${server.address().port}/held.bin`;
    const app = await appFrame(page);
    await app.waitForFunction(() => window.Gangway);
    await app.evaluate(async (url) => {
      const { Filesystem } = window.Gangway.Plugins;
      await Filesystem.writeFile({ path: 'e2e/held.bin', directory: 'DOCUMENTS', data: 'the old file', encoding: 'utf8', recursive: true });
      const controller = new AbortController();
      window.cancelDownload = () => controller.abort();
      window.download = Filesystem.downloadFile({ url, path: 'e2e/held.bin', directory: 'DOCUMENTS', progress: true, signal: controller.signal })
        .then(() => 'resolved', (error) => error.code);
    }, url);
    await started;
    await new Promise((resolve) => setTimeout(resolve, 200)); // the head of the body reaches the host
    const code = await app.evaluate(async () => {
      window.cancelDownload();
      return window.download;
    });
    assert.equal(code, 'CANCELED');
    const tmp = join(host.dataDir, 'tmp');
    const partials = existsSync(tmp) ? readdirSync(tmp).filter((name) => name.startsWith('.gangway-partial-')) : [];
    assert.deepEqual(partials, []);
    assert.equal(readFileSync(join(host.dataDir, 'Documents/e2e/held.bin'), 'utf8'), 'the old file');
  } finally {
    for (const response of held) response.destroy();
    server.close();
  }
});

test('closing the page during a chunked read of 1 GiB stops the host reading', async (t) => {
  if (!plugins.includes('Filesystem')) return t.skip('the Filesystem plugin is not built yet');
  const file = sparseGibibyte('closed.bin');
  // A second host page of its own, with its own connection to the bridge.
  const other = await context.newPage();
  await other.goto(host.origin + '/__gangway/');
  const app = await appFrame(other);
  await app.waitForFunction(() => window.Gangway);
  await app.evaluate(() => new Promise((resolve) => {
    window.Gangway.Plugins.Filesystem.readFileInChunks({ path: 'e2e/closed.bin', directory: 'CACHE', chunkSize: 65536 }, () => resolve());
  }));
  await other.close();
  const atClose = bytesReadByHost();
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const after = bytesReadByHost() - atClose;
  rmSync(file);
  t.diagnostic(`${after} bytes read in the second after the page closed`);
  assert.ok(after < 16 * 1024 * 1024, `the host read ${after} bytes after its page closed`);
});
