// Shared pieces of the browser tests: the real gangway-host in web mode and
// Debian's chromium driven by playwright-core.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, cpSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const artifacts = join(root, 'tests/e2e/artifacts');
mkdirSync(artifacts, { recursive: true });

export function hostBinary() {
  const binary = process.env.GANGWAY_HOST ?? join(root, 'build/host/gangway-host');
  if (!existsSync(binary)) throw new Error(`gangway-host is not built (${binary}); run scripts/build`);
  return binary;
}

export function findChromium() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch {
      // not this one
    }
  }
  throw new Error('chromium is not on PATH (scripts/setup installs it)');
}

// Starts the host on a bundle with a fresh sandbox; resolves once it prints
// its address. `plugins` (an object keyed by jsName) replaces those plugin
// sections of the bundle's gangway.config.json, in a copy of the bundle.
// `wrap` runs the host under another command (prlimit ... --, say).
// `again` (a host stopped with stop({ keep: true })) starts a host on the
// same folder, sandbox and bundle copy.
export async function startHost({ bundle = join(root, 'examples/demo'), args = [], plugins, wrap = [], again } = {}) {
  const dir = again ? again.dir : mkdtempSync(join(tmpdir(), 'gangway-e2e-'));
  const dataDir = join(dir, 'sandbox');
  if (again) {
    bundle = again.bundle;
  } else if (plugins) {
    const copy = join(dir, 'bundle');
    cpSync(bundle, copy, { recursive: true });
    const configPath = join(copy, 'gangway.config.json');
    const config = existsSync(configPath) ? JSON.parse(readFileSync(configPath, 'utf8')) : {};
    config.plugins = { ...(config.plugins ?? {}), ...plugins };
    writeFileSync(configPath, JSON.stringify(config));
    bundle = copy;
  }
  // A photo library of its own unless the test names one: never the user's.
  const photos = args.includes('--photo-library') ? [] : ['--photo-library', join(dir, 'photos')];
  const command = [...wrap, hostBinary(), '--data-dir', dataDir, ...photos, ...args, bundle];
  const child = spawn(command[0], command.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const address = await new Promise((resolveAddress, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the host printed no address: ' + stderr)), 15000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const newline = out.indexOf('\n');
      if (newline >= 0) {
        clearTimeout(timer);
        resolveAddress(out.slice(0, newline));
      }
    });
    child.once('exit', (code) => reject(new Error(`the host exited (${code}): ${stderr}`)));
  });
  const url = new URL(address);
  return {
    address,
    origin: url.origin,
    port: Number(url.port),
    host: url.host,
    token: url.searchParams.get('token'),
    dir,
    dataDir,
    bundle,
    pid: child.pid,
    stderr: () => stderr,
    async stop({ keep = false } = {}) {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      if (!keep) rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser(dir) {
  const args = [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const profile = mkdtempSync(join(dir ?? tmpdir(), 'profile-'));
  return chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    args,
    viewport: { width: 1280, height: 1000 },
  });
}

// The application's frame of a host page (its own origin), once it has loaded there.
export async function appFrame(page) {
  for (let i = 0; i < 200; ++i) {
    const frame = page.frames().find((f) => f !== page.mainFrame() && /^http:\/\/(127\.0\.0\.1|localhost):/.test(f.url()) && !f.url().includes('?token='));
    if (frame) return frame;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the application frame did not load');
}

// Lets a script into the application's origin as the host page does: a
// frame ticket (asked for with the host page's cookie) exchanged for the
// application's cookie. Resolves with its origin, port and Cookie header.
export async function enterApplication(host) {
  const ask = await fetch(host.origin + '/__gangway/frame', {
    method: 'POST',
    headers: { Cookie: `gangway_session=${host.token}`, Origin: host.origin },
  });
  if (ask.status !== 200) throw new Error('no frame ticket: ' + ask.status);
  const { url } = await ask.json();
  const entered = await fetch(url, { redirect: 'manual' });
  const setCookie = entered.headers.get('set-cookie') ?? '';
  const address = new URL(url);
  return { url, origin: address.origin, port: Number(address.port), host: address.host, setCookie, cookie: setCookie.split(';')[0] };
}

// The plugin table of a host page that has connected.
export async function pluginNames(page) {
  return page.evaluate(async () => (await window.Gangway.ready).map((plugin) => plugin.name));
}
