// Sessions are bounded: a client that starts sessions without end closes its own, those that
// never made a call first, while an agent keeps its session, its event stream and its calls, and
// a session that made calls outlives those that made none.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';

import { startServer } from './harness.mjs';

// More sessions than the server keeps at once.
const STARTED = 1100;

// A POST to the server on `agent`; resolves with its status and headers.
function post(server, agent, headers, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(server.url, { method: 'POST', agent, headers: {
      Authorization: `Bearer ${server.key}`, 'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream', ...headers } }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const initialize = async (server, agent) => (await post(server, agent, {}, JSON.stringify({
  jsonrpc: '2.0', id: 1, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'loop', version: '1' } },
}))).headers['mcp-session-id'];
const ping = async (server, agent, session) => (await post(server, agent, { 'Mcp-Session-Id': session },
  JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'ping' }))).status;

test('a client that starts sessions without end closes its own unused ones, not an agent\'s', async () => {
  const server = await startServer();
  const kept = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const loop = new http.Agent({ keepAlive: true, maxSockets: 3 });
  let stream;
  try {
    // The agent: its session, its event stream and a kept connection.
    const agent = await initialize(server, kept);
    let closed = false;
    stream = http.get(server.url, { headers: { Authorization: `Bearer ${server.key}`,
      Accept: 'text/event-stream', 'Mcp-Session-Id': agent } });
    stream.on('response', (res) => { res.resume(); res.on('close', () => { closed = true; }); });
    stream.on('error', () => { closed = true; });
    assert.equal(await ping(server, kept, agent), 200);
    // A session that made a call, then stood idle.
    const idle = await initialize(server, false);
    assert.equal(await ping(server, false, idle), 200);

    // Another client starts sessions in a loop on three kept connections.
    const started = [];
    const starter = async () => {
      while (started.length < STARTED) started.push(await initialize(server, loop));
    };
    await Promise.all([starter(), starter(), starter()]);
    assert.equal(started.filter(Boolean).length, started.length);

    // Its first sessions are closed, its last kept; the agent's session and stream, and the
    // session that made a call, are kept.
    assert.equal(await ping(server, loop, started[0]), 404);
    assert.equal(await ping(server, loop, started.at(-1)), 200);
    assert.equal(await ping(server, false, idle), 200);
    assert.equal(await ping(server, kept, agent), 200);
    assert.equal(closed, false);
  } finally {
    stream?.destroy();
    kept.destroy();
    loop.destroy();
    assert.equal((await server.stop()).code, 0);
  }
});
