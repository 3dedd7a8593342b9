// gangway-host --dev-url: the application's frame comes from a development
// server on loopback (a small Node server here), through the host's
// application origin: its HTML gets the client library, its page calls a
// plugin, and its own WebSocket (like a hot-reload socket) passes through.
// The host's cookies never reach it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { WebSocketServer } from 'ws';
import { join } from 'node:path';
import { startHost, launchBrowser, appFrame, artifacts } from './support.mjs';

const page = `<!doctype html>
<html><head><title>dev server page</title></head>
<body>
<p id="from">served by the development server</p>
<script type="module">
  const info = await window.Gangway.Plugins.App.getInfo();
  document.body.dataset.appName = info.name;
  const socket = new WebSocket(\`ws://\${location.host}/hot-reload\`, 'dev-hmr');
  socket.onopen = () => socket.send('hello from the page');
  socket.onmessage = (event) => {
    document.body.dataset.echo = event.data;
    document.body.dataset.protocol = socket.protocol;
  };
  socket.onerror = () => (document.body.dataset.echo = 'error');
</script>
</body></html>`;

// A development server on 127.0.0.1: the page, and a WebSocket that echoes.
async function startDevServer() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push({ url: req.url, headers: req.headers });
    if (req.url === '/' || req.url === '/index.html') {
      res.writeHead(200, { 'Content-Type': 'text/html', 'Access-Control-Allow-Origin': '*' });
      res.end(page);
    } else {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not here');
    }
  });
  const sockets = new WebSocketServer({ noServer: true, handleProtocols: (protocols) => [...protocols][0] ?? false });
  server.on('upgrade', (req, socket, head) => {
    seen.push({ url: req.url, headers: req.headers, upgrade: true });
    sockets.handleUpgrade(req, socket, head, (ws) => ws.on('message', (data) => ws.send(`echo: ${data}`)));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    seen,
    async close() {
      for (const client of sockets.clients) client.terminate();
      await new Promise((resolve) => server.close(resolve));
      server.closeAllConnections?.();
    },
  };
}

test('a page from the development server calls a plugin and its own WebSocket passes through', async () => {
  const dev = await startDevServer();
  const host = await startHost({ args: ['--dev-url', dev.url], plugins: { SplashScreen: { launchShowDuration: 0 } } });
  const context = await launchBrowser(host.dir);
  try {
    const tab = context.pages()[0] ?? (await context.newPage());
    await tab.goto(host.address);
    const frame = await appFrame(tab);
    await frame.locator('#from').waitFor();
    await frame.locator('body[data-app-name]').waitFor({ timeout: 10000 });
    assert.equal(await frame.evaluate(() => document.body.dataset.appName), 'Gangway Demo');
    await frame.locator('body[data-echo]').waitFor({ timeout: 10000 });
    assert.equal(await frame.evaluate(() => document.body.dataset.echo), 'echo: hello from the page');
    assert.equal(await frame.evaluate(() => document.body.dataset.protocol), 'dev-hmr');
    assert.notEqual(new URL(frame.url()).origin, new URL(dev.url).origin, 'the page keeps the host\'s application origin');
    await tab.screenshot({ path: join(artifacts, 'dev-url.png') });

    assert.ok(dev.seen.some((request) => request.upgrade && request.url === '/hot-reload'));
    for (const request of dev.seen) {
      assert.equal(request.headers.cookie, undefined, `no cookie for ${request.url}`);
      assert.equal(request.headers.host, new URL(dev.url).host);
      assert.ok(!JSON.stringify(request.headers).includes(host.token), 'never the host page\'s secret');
    }
  } finally {
    await context.close();
    await host.stop();
    await dev.close();
  }
});

test('with the development server down the frame shows which address does not answer', async () => {
  const dev = await startDevServer();
  const url = dev.url;
  await dev.close();
  const host = await startHost({ args: ['--dev-url', url], plugins: { SplashScreen: { launchShowDuration: 0 } } });
  const context = await launchBrowser(host.dir);
  try {
    const tab = context.pages()[0] ?? (await context.newPage());
    await tab.goto(host.address);
    const frame = await appFrame(tab);
    await frame.locator('h1').waitFor();
    assert.match(await frame.locator('body').innerText(), new RegExp(`The development server at ${url} does not answer`));
  } finally {
    await context.close();
    await host.stop();
  }
});
