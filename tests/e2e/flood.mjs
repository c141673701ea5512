// A local process floods the server with connections while a client with the key works: what
// that client meets, in each shape a flood takes, from a process without the key and from a
// runaway one that holds it. Used by connection_cap.test.mjs and by bench/run-flood.
import http from 'node:http';
import net from 'node:net';
import { readdirSync } from 'node:fs';

// How many of the flood's connections are on their way at once.
const CONNECTING = 64;
// How long the kept-alive connection stays idle before each call: longer than a newcomer
// counts as recent.
const IDLE_MS = 1200;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What each connection of a flood sends, and whether it then shuts down its sending side. A
// keyed flood's connections send a `ping` of a session of its own, with the key, and another
// each time an answer comes; with `perConnection`, each connection starts a session of its own
// first and pings in it.
export const SHAPES = {
  'connect and hold': { opening: '' },
  'partial heads': { opening: 'GET /health HTTP/1.1\r\nHost: 127' },
  dripping: { opening: 'G', drip: true },
  'half-closed': { opening: 'GET /health HTTP/1.1\r\nHost: 127', end: true },
  '/health callers': { opening: 'GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' },
  'keyed pings': { keyed: true, again: true },
  'keyed sessions': { keyed: true, again: true, perConnection: true },
};

// Opens connections of `shape` as fast as they come and holds them until the server closes
// them or the flood stops; `opening` is what each sends, and what `follow()` gives each, called
// with what came, what it sends again then. The function it returns stops it and resolves with
// how many it opened.
function flood(port, shape, opening = shape.opening, follow = () => () => opening) {
  let stopped = false;
  let opened = 0;
  const held = new Set();
  const drip = setInterval(() => {
    if (shape.drip) for (const s of held) s.write('E');
  }, 300);
  const worker = async () => {
    while (!stopped) {
      await new Promise((resolve) => {
        const s = net.connect(port, '127.0.0.1', () => {
          opened += 1;
          if (opening) s.write(opening);
          if (shape.end) s.end();
          resolve();
        });
        s.on('error', resolve);
        s.on('close', () => { held.delete(s); resolve(); });
        const next = follow();
        s.on('data', (chunk) => { if (shape.again && !stopped) s.write(next(String(chunk))); });
        held.add(s);
      });
    }
  };
  const workers = Array.from({ length: CONNECTING }, worker);
  return async () => {
    stopped = true;
    await Promise.all(workers);
    clearInterval(drip);
    for (const s of held) s.destroy();
    return opened;
  };
}

// A request on `agent`; resolves with its status, head, body and whether it reused a
// connection.
function request(port, agent, { method = 'POST', path = '/mcp', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, agent, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text, reused: req.reusedSocket }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.setTimeout(10000, () => req.destroy(new Error('no answer within 10 s')));
    req.end(body);
  });
}

const rpc = (id, method, params = {}) => JSON.stringify({ jsonrpc: '2.0', id, method, params });
const withKey = (key) => ({ Authorization: `Bearer ${key}`, 'Content-Type': 'application/json',
  Accept: 'application/json, text/event-stream' });

// A POST to /mcp with `headers` and `body`, as the bytes a connection sends.
function rawPost(headers, body) {
  const lines = Object.entries(headers).map(([name, value]) => `${name}: ${value}\r\n`).join('');
  return `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n${lines}Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
}

// A new session on `agent`, named `name`; resolves with the headers its calls carry.
async function openSession(port, key, agent, name) {
  const init = await request(port, agent, { headers: withKey(key), body: rpc(1, 'initialize', {
    protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name, version: '1' } }) });
  if (init.status !== 200) throw new Error(`initialize: ${init.status} ${init.text}`);
  const headers = { ...withKey(key), 'Mcp-Session-Id': init.headers['mcp-session-id'] };
  await request(port, agent, { headers, body: JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) });
  return headers;
}

// A `wait` call of the session whose calls carry `headers`, sent whole on a connection of its
// own whose sending side is then shut down; resolves with whether its answer came.
function halfClosedWait(port, headers, id) {
  const call = rpc(id, 'tools/call', { name: 'wait', arguments: { text: 'never on screen', timeout: 2 } });
  return new Promise((resolve) => {
    let got = '';
    const s = net.connect(port, '127.0.0.1', () => s.end(rawPost(headers, call)));
    s.on('data', (chunk) => { got += chunk; });
    s.on('error', () => {});
    s.on('close', () => resolve(new RegExp(`"id":${id}[,}]`).test(got)));
  });
}

// A client with the key: a session, its event stream and a kept-alive connection. `server`
// holds the port, key and pid of a running server.
export async function keyedClient(server) {
  const { port, key } = server;
  const kept = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const keyed = await openSession(port, key, kept, 'flooded');
  // Whether the event stream was closed, and when.
  const stream = { closed: false, at: 0 };
  const ended = () => { if (!stream.closed) Object.assign(stream, { closed: true, at: Date.now() }); };
  const streamAgent = new http.Agent({ keepAlive: true });
  const get = http.request({ host: '127.0.0.1', port, method: 'GET', path: '/mcp', agent: streamAgent,
    headers: { ...keyed, Accept: 'text/event-stream' } });
  get.on('response', (res) => { res.on('data', () => {}); res.on('close', ended); });
  get.on('error', ended);
  get.end();
  let id = 10;
  return {
    stream,
    // Under a flood of `shape`: `pings` rounds, each after the kept-alive connection was idle
    // for a while, of a call on it, a call on a new connection and a /health call, and `waits`
    // half-closed `wait` calls sent once the flood is past the cap. Resolves with how many
    // connections the flood opened, the kept and new calls' outcomes, /health's, how many
    // waits were answered, the most descriptors the server held, and how long into the flood
    // the event stream was closed, if it was.
    async underFlood(shape, { pings = 3, waits = 1 } = {}) {
      let descriptors = 0;
      const count = () => {
        try { descriptors = Math.max(descriptors, readdirSync(`/proc/${server.pid}/fd`).length); } catch { /* gone */ }
      };
      const sampler = setInterval(count, 100);
      const flooder = shape.keyed && !shape.perConnection
        ? await openSession(port, key, false, 'runaway') : undefined;
      const started = Date.now();
      const initialize = rawPost(withKey(key), rpc(1, 'initialize', {
        protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'runaway', version: '1' } }));
      // A connection of its own session pings in the session its first answer named.
      const ownPing = () => {
        let session;
        return (got) => {
          session ??= got.match(/mcp-session-id: (\w+)/i)?.[1];
          return rawPost({ ...withKey(key), 'Mcp-Session-Id': session ?? 'none' }, rpc(2, 'ping'));
        };
      };
      const stop = shape.perConnection ? flood(port, shape, initialize, ownPing)
        : flood(port, shape, flooder ? rawPost(flooder, rpc(1, 'ping')) : shape.opening);
      await sleep(IDLE_MS);
      const answered = Promise.all(Array.from({ length: waits }, () => halfClosedWait(port, keyed, ++id)));
      const calls = [];
      const fresh = [];
      const health = [];
      const outcome = (call) => call.then((r) => (r.status === 200 ? 'ok' : `${r.status}`), (error) => String(error.message));
      for (let i = 0; i < pings; i += 1) {
        await sleep(IDLE_MS);
        const ping = await request(port, kept, { headers: keyed, body: rpc(++id, 'ping') }).catch((error) => ({ error }));
        calls.push(ping.error ? String(ping.error.message) : ping.status === 200 && ping.reused ? 'ok' : `${ping.status} reused ${ping.reused}`);
        fresh.push(await outcome(request(port, false, { headers: keyed, body: rpc(++id, 'ping') })));
        const asked = Date.now();
        health.push(await request(port, false, { method: 'GET', path: '/health' })
          .then((r) => `${r.status} in ${Date.now() - asked} ms`, (error) => String(error.message)));
      }
      count();
      const opened = await stop();
      clearInterval(sampler);
      return { opened, calls, fresh, health, waitsAnswered: (await answered).filter(Boolean).length, descriptors,
        streamClosedAfter: stream.closed && stream.at >= started ? stream.at - started : null };
    },
    close() {
      get.destroy();
      streamAgent.destroy();
      kept.destroy();
    },
  };
}
