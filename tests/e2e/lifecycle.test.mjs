// The host page and the application's state: a page that connects while
// visible and focused brings the application to the foreground, so the
// toolbar and App.getState() agree after a reload or a browser restart; the
// toolbar's deep links reach the application.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { startHost, launchBrowser, enterApplication, appFrame } from './support.mjs';

let host, context, page;

before(async () => {
  host = await startHost({ plugins: { SplashScreen: { launchShowDuration: 0 } } });
  context = await launchBrowser(host.dir);
  page = context.pages()[0] ?? (await context.newPage());
  await page.goto(host.address);
});

after(async () => {
  await context?.close();
  await host?.stop();
});

// Headless chromium keeps every page visible: the page is told it was
// hidden the way the browser tells it.
function setVisibility(state) {
  return page.evaluate((value) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => value });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => value === 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  }, state);
}

async function agreed() {
  const toolbar = await page.locator('body').getAttribute('data-app-state');
  const frame = await appFrame(page);
  await frame.waitForFunction(() => window.Gangway);
  const isActive = await frame.evaluate(async () => (await window.Gangway.Plugins.App.getState()).isActive);
  return { toolbar, isActive };
}

// An application connection beside the browser that records App's events.
async function eventRecorder() {
  const app = await enterApplication(host);
  const socket = new WebSocket(`ws://127.0.0.1:${app.port}/__gangway/bridge`, { headers: { Cookie: app.cookie, Origin: app.origin } });
  const events = [];
  await new Promise((resolve) => {
    let id = 0;
    socket.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.type === 'ready')
        for (const event of ['pause', 'resume', 'appStateChange']) socket.send(JSON.stringify({ type: 'listen', id: ++id, plugin: 'App', event }));
      if (message.type === 'resolve' && message.id === 3) resolve();
      if (message.type === 'event') events.push(message.event + (message.data && 'isActive' in message.data ? ':' + message.data.isActive : ''));
    });
  });
  return { events, close: () => socket.close() };
}

test('a reload after the page was hidden brings the application back to the foreground', async () => {
  await page.locator('body[data-app-state=active]').waitFor();
  const recorder = await eventRecorder();
  try {
    await setVisibility('hidden');
    await page.locator('body[data-app-state=background]').waitFor();
    assert.deepEqual(await agreed(), { toolbar: 'background', isActive: false });
    // The tab is reloaded (or the browser restored it) while in the background.
    await page.reload();
    await page.locator('body[data-app-state=active]').waitFor();
    assert.deepEqual(await agreed(), { toolbar: 'active', isActive: true });
    for (let i = 0; i < 100 && recorder.events.length < 4; ++i) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(recorder.events, ['appStateChange:false', 'pause', 'resume', 'appStateChange:true']);
  } finally {
    recorder.close();
  }
});

test('a new browser (the cookie gone) opening the printed address finds the application where the host has it', async () => {
  await page.locator('#resign').click();
  await page.locator('body[data-app-state=inactive]').waitFor();
  const fresh = await launchBrowser(host.dir);
  try {
    const other = fresh.pages()[0] ?? (await fresh.newPage());
    await other.goto(host.address);
    await other.locator('body[data-app-state=active]').waitFor();
    const frame = await appFrame(other);
    await frame.waitForFunction(() => window.Gangway);
    assert.equal(await frame.evaluate(async () => (await window.Gangway.Plugins.App.getState()).isActive), true);
  } finally {
    await fresh.close();
  }
});

test('the toolbar opens the application with a URL and with a universal link', async () => {
  const frame = page.frameLocator('#app');
  await page.locator('#url').fill('gangwaydemo://toolbar/1');
  await page.locator('#openUrl').click();
  await frame.locator('#event-log li[data-event=appUrlOpen]', { hasText: 'gangwaydemo://toolbar/1' }).waitFor();
  await page.locator('#url').fill('https://example.com/item/2');
  await page.locator('#universal').click();
  await frame.locator('#event-log li[data-event=appUrlOpen]', { hasText: 'https://example.com/item/2' }).waitFor();
});
