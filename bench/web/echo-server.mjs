// The baseline: a minimal WebSocket server on the ws package that answers
// each "call" with a fixed answer text (the one the real host gave), the id
// put in. Prints its port on the first line of standard output.
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(join(process.argv[2], 'package.json'));
const { WebSocketServer } = require('ws');
const answers = new Map(); // method -> answer text with "__ID__" in place of the id

const server = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 512 << 20 });
server.on('connection', (socket) => {
  socket.on('message', (data) => {
    const message = JSON.parse(String(data));
    if (message.type === 'teach') {
      answers.set(message.method, message.answer);
      socket.send(JSON.stringify({ type: 'resolve', id: message.id, data: null, keepAlive: false }));
      return;
    }
    const answer = answers.get(message.method) ?? '{"type":"resolve","id":__ID__,"data":null,"keepAlive":false}';
    socket.send(answer.replace('__ID__', JSON.stringify(message.id)));
  });
});
server.on('listening', () => console.log(server.address().port));
