// The demo's Photos section in a real browser: the host page's authorization
// prompt, albums, the thumbnail grid, saves from a loopback server, and an
// export read back through the Filesystem plugin.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, launchBrowser, artifacts, hostBinary } from './support.mjs';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';

let host, context, page, frame, server, serverOrigin, png, library;

function makeImage(folder, name, width, height, shade) {
  const black = join(folder, name + '.v');
  execFileSync('vips', ['black', black, String(width), String(height), '--bands', '3']);
  const path = join(folder, name);
  execFileSync('vips', ['linear', black, path, '1', String(shade), '--uchar']);
  return path;
}

before(async () => {
  const scratch = mkdtempSync(join(tmpdir(), 'gangway-e2e-media-'));
  library = join(scratch, 'library');
  mkdirSync(library);
  const photos = [0, 1, 2, 3].map((i) => makeImage(scratch, `photo${i}.jpg`, 640, 480, 40 + 50 * i));
  execFileSync(hostBinary(), ['photos', 'import', '--library', library, ...photos]);
  png = readFileSync(makeImage(scratch, 'saved.png', 48, 32, 220));
  const video = join(scratch, 'clip.mp4');
  execFileSync('ffmpeg', ['-nostdin', '-y', '-loglevel', 'error', '-f', 'lavfi', '-i',
    'testsrc=duration=1:size=64x48:rate=10', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', video]);
  const clip = readFileSync(video);
  server = createServer((request, response) => {
    if (request.url === '/saved.png') response.writeHead(200, { 'Content-Type': 'image/png' }).end(png);
    else if (request.url === '/clip.mp4') response.writeHead(200, { 'Content-Type': 'video/mp4' }).end(clip);
    else response.writeHead(404).end('no');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  serverOrigin = `http://127.0.0.1:${server.address().port}`;

  host = await startHost({ args: ['--photo-library', library], plugins: { SplashScreen: { launchShowDuration: 0 } } });
  context = await launchBrowser(host.dir);
  page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(host.address);
  frame = page.frameLocator('#app');
  await frame.locator('body[data-ready=true]').waitFor({ timeout: 15000 });
});

after(async () => {
  await context?.close();
  await host?.stop();
  server?.close();
});

test('the first photo call shows the prompt, still open after a reload; allowing full access lists the albums', async () => {
  await frame.locator('#media-load').click();
  const prompt = page.locator('#auth-prompt[open]');
  await prompt.waitFor({ timeout: 10000 });
  assert.match(await page.locator('#auth-level').textContent(), /see and change/);
  await page.screenshot({ path: join(artifacts, 'media-authorization-prompt.png') });
  const promptId = await page.locator('#auth-prompt').getAttribute('data-prompt-id');
  // Reloaded before anyone answers: the request is still waiting, so the new
  // page is shown the same prompt, and its answer is kept.
  await page.reload();
  await frame.locator('body[data-ready=true]').waitFor({ timeout: 15000 });
  await prompt.waitFor({ timeout: 10000 });
  assert.equal(await page.locator('#auth-prompt').getAttribute('data-prompt-id'), promptId);
  await prompt.locator('button[data-status=authorized]').click();
  await page.locator('#auth-prompt:not([open])').waitFor({ state: 'attached', timeout: 10000 });
  await frame.locator('#media-load').click();
  await frame.locator('#gallery figure').first().waitFor({ timeout: 15000 });
  assert.equal(await page.locator('#auth-prompt[open]').count(), 0, 'access is granted: no prompt again');
  const options = await frame.locator('#media-album option').allTextContents();
  assert.ok(options.some((text) => text.endsWith('· smart')), options.join(', '));
});

test('the gallery is a grid of the imported photos as thumbnails', async () => {
  const figures = frame.locator('#gallery figure');
  assert.equal(await figures.count(), 4);
  const sizes = await frame.locator('#gallery img').evaluateAll((images) =>
    Promise.all(images.map((img) => img.decode().then(() => [img.naturalWidth, img.naturalHeight]))));
  for (const [width, height] of sizes) {
    assert.equal(height, 160, 'aspect fill at 160 by 160');
    assert.ok(Math.abs(width - 213) <= 1, `width ${width}`);
  }
  assert.deepEqual(await frame.locator('#gallery figcaption').allTextContents(), Array(4).fill('640×480'));
  await page.screenshot({ path: join(artifacts, 'media-thumbnail-grid.png') });
});

test('an album is created and a photo from a URL is saved into it', async () => {
  await frame.locator('#media-album-name').fill('From the browser');
  await frame.locator('#media-create-album').click();
  await frame.locator('#media-album option', { hasText: 'From the browser · user' }).waitFor({ state: 'attached' });
  const value = await frame.locator('#media-album option', { hasText: 'From the browser · user' }).getAttribute('value');
  await frame.locator('#media-album').selectOption(value);
  await frame.locator('#media-photo-url').fill(serverOrigin + '/saved.png');
  // Saving asks for add-only access: a second prompt.
  await frame.locator('#media-save-photo').click();
  const prompt = page.locator('#auth-prompt[open]');
  await prompt.waitFor({ timeout: 10000 });
  assert.match(await page.locator('#auth-level').textContent(), /add photos/);
  await prompt.locator('button[data-status=authorized]').click();
  await frame.locator('#media-output', { hasText: 'identifier' }).waitFor({ timeout: 15000 });
  await frame.locator('#media-load').click();
  await frame.locator('#gallery figcaption', { hasText: '48×32' }).waitFor({ timeout: 15000 });
  assert.equal(await frame.locator('#gallery figure').count(), 1, 'only the album\'s photo');
});

test('the selected photo is exported and read back through the Filesystem plugin', async () => {
  await frame.locator('#gallery figure').first().click();
  await frame.locator('#media-export').click();
  await frame.locator('#media-output', { hasText: 'bytesRead' }).waitFor({ timeout: 15000 });
  const shown = JSON.parse(await frame.locator('#media-output').textContent());
  assert.match(shown.path, /^file:\/\/.*\/Library\/Caches\/image-\d+\.png$/);
  assert.equal(shown.bytesRead, png.length, 'the exported file holds the saved bytes');
});

test('a video is saved from a URL and listed with its duration', async () => {
  await frame.locator('#media-album').selectOption('');
  await frame.locator('#media-video-url').fill(serverOrigin + '/clip.mp4');
  await frame.locator('#media-save-video').click();
  await frame.locator('#media-output', { hasText: 'identifier' }).waitFor({ timeout: 20000 });
  await frame.locator('#media-types').selectOption('videos');
  await frame.locator('#media-load').click();
  await frame.locator('#gallery figcaption', { hasText: '▶ 1s' }).waitFor({ timeout: 15000 });
});
