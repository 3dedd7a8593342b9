// The baseline of the end-to-end benchmarks: a Node.js process that speaks
// the subset of the bridge protocol the benchmarks use and does the same
// work as gangway-host for it, written the way a careful Node developer
// would (synchronous file calls, Buffer's Base64, JSON.stringify):
//
//   node node-peer.mjs stdio SANDBOX         one JSON message per line
//   node node-peer.mjs ws SANDBOX MODULES    a ws server; prints its port
//
// Calls: App.getInfo; Filesystem.readFile, readFileInChunks, writeFile and
// readdir with "path" and "directory" (DOCUMENTS, CACHE, LIBRARY, ...).
import { closeSync, fstatSync, openSync, readSync, readdirSync, statSync, writeFileSync, writeSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [mode, sandbox, modules] = process.argv.slice(2);
const folders = {
  DOCUMENTS: 'Documents', DATA: 'Documents', LIBRARY: 'Library', CACHE: 'Library/Caches',
  TEMPORARY: 'tmp', LIBRARY_NO_CLOUD: 'Library/NoCloud',
};
const info = { name: 'Gangway Demo', id: 'com.example.gangway.demo', build: '1', version: '1.0' };

function resolvePath(options) {
  return join(sandbox, folders[options.directory ?? 'DOCUMENTS'] ?? 'Documents', options.path);
}

function resolve(id, data, keepAlive = false) {
  return JSON.stringify({ type: 'resolve', id, data, keepAlive });
}

// Answers one call through `send` (a function taking one message text).
function handle(message, send) {
  const { id, plugin, method, options = {} } = message;
  try {
    if (plugin === 'App' && method === 'getInfo') return send(resolve(id, info));
    if (plugin !== 'Filesystem') throw new Error('unknown plugin');
    const path = resolvePath(options);
    switch (method) {
      case 'readFile': {
        const fd = openSync(path, 'r');
        const size = fstatSync(fd).size;
        const bytes = Buffer.allocUnsafe(size);
        let done = 0;
        while (done < size) done += readSync(fd, bytes, done, size - done, done);
        closeSync(fd);
        const data = options.encoding ? bytes.toString('utf8') : bytes.toString('base64');
        return send(resolve(id, { data }));
      }
      case 'readFileInChunks': {
        const chunkSize = Math.max(3, (options.chunkSize ?? 256 * 1024) - ((options.chunkSize ?? 0) % 3));
        const fd = openSync(path, 'r');
        const buffer = Buffer.allocUnsafe(chunkSize);
        for (;;) {
          const read = readSync(fd, buffer, 0, chunkSize, null);
          if (read === 0) break;
          send(resolve(id, { data: buffer.subarray(0, read).toString('base64') }, true));
        }
        closeSync(fd);
        return send(resolve(id, { data: '' }));
      }
      case 'writeFile': {
        writeFileSync(path, options.encoding ? options.data : Buffer.from(options.data, 'base64'));
        return send(resolve(id, { uri: 'file://' + path }));
      }
      case 'readdir': {
        const files = readdirSync(path).map((name) => {
          const stat = statSync(join(path, name));
          return {
            ctime: Math.round(stat.ctimeMs), mtime: Math.round(stat.mtimeMs), name, size: stat.size,
            type: stat.isDirectory() ? 'directory' : 'file', uri: 'file://' + join(path, name),
          };
        });
        return send(resolve(id, { files }));
      }
      default:
        throw new Error('unknown method');
    }
  } catch (error) {
    return send(JSON.stringify({ type: 'reject', id, error: { message: error.message } }));
  }
}

const ready = JSON.stringify({ type: 'ready', plugins: [] });

if (mode === 'stdio') {
  // Blocking writes to the pipe, as a simple Node program makes them.
  const send = (text) => {
    const bytes = Buffer.from(text + '\n');
    let done = 0;
    while (done < bytes.length) {
      try {
        done += writeSync(1, bytes, done);
      } catch (error) {
        if (error.code !== 'EAGAIN') throw error;
      }
    }
  };
  send(ready);
  let pending = [];
  process.stdin.on('data', (chunk) => {
    let start = 0;
    for (let at = chunk.indexOf(10); at !== -1; at = chunk.indexOf(10, start)) {
      pending.push(chunk.subarray(start, at));
      const line = Buffer.concat(pending).toString('utf8');
      pending = [];
      start = at + 1;
      if (line.length) handle(JSON.parse(line), send);
    }
    if (start < chunk.length) pending.push(chunk.subarray(start));
  });
} else {
  const require = createRequire(join(modules, 'package.json'));
  const { WebSocketServer } = require('ws');
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 1 << 30, perMessageDeflate: false });
  server.on('connection', (socket) => {
    socket.send(ready);
    socket.on('message', (data) => handle(JSON.parse(String(data)), (text) => socket.send(text)));
  });
  server.on('listening', () => console.log(server.address().port));
}
