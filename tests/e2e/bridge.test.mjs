import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';

import { Client, StdioClientTransport, startServer } from './harness.mjs';

const binary = process.env.PAVONIX_BINARY;

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The app that the bridge started is not our child: find it by its command line and data folder.
function appsFor(root) {
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      if (args[0] !== binary || args[1] !== 'app' || args[2] !== '--hidden') continue;
      const env = readFileSync(`/proc/${name}/environ`, 'utf8').split('\0');
      if (env.includes(`PAVONIX_ROOT=${root}`) && running(Number(name))) pids.push(Number(name));
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return pids;
}

// Not a zombie: the app's parent (the bridge) has gone, and no one may reap it here.
function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !['Z', 'X'].includes(stat.slice(stat.lastIndexOf(')') + 2)[0]);
  } catch {
    return false;
  }
}

async function stopApp(pid) {
  process.kill(pid, 'SIGINT');
  for (let i = 0; i < 200 && running(pid); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(!running(pid), `the app ${pid} did not stop`);
}

test('a stdio client works through pavonix bridge, which starts the app itself', async () => {
  const root = mkdtempSync(join(tmpdir(), 'pavonix-e2e-bridge-'));
  const port = await freePort();
  const transport = new StdioClientTransport({
    command: binary,
    args: ['bridge'],
    env: { ...process.env, PAVONIX_ROOT: root, HOME: root, PAVONIX_PORT: String(port) },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => (stderr += chunk));
  const client = new Client({ name: 'pavonix-e2e-stdio', version: '1.0.0' });
  try {
    await client.connect(transport);
    // Known only once the process runs.
    const bridgePid = transport.pid;
    assert.equal(client.getServerVersion().name, 'pavonix');
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });

    const { tools } = await client.listTools();
    assert.equal(tools.length, 26);
    assert.equal(tools[0].name, 'activate_window');

    // Several calls in flight at once come back to their own requests.
    const [result, pong, again] = await Promise.all([
      client.callTool({ name: 'windows', arguments: {} }),
      client.ping(),
      client.listTools(),
    ]);
    assert.ok(Array.isArray(result.content) && result.content.length >= 1);
    assert.equal(result.content[0].type, 'text');
    assert.deepEqual(pong, {});
    assert.equal(again.tools.length, 26);
    await assert.rejects(client.callTool({ name: 'Windows', arguments: {} }), /tool not found/);

    const health = await (await fetch(`http://127.0.0.1:${port}/health`)).json();
    assert.equal(health.backend, 'macos-app');

    // The end of standard input ends the bridge, and only the bridge.
    await client.close();
    assert.ok(!running(bridgePid), 'the bridge is still running');
    assert.equal(stderr, '');
  } finally {
    const apps = appsFor(root);
    for (const pid of apps) await stopApp(pid);
    rmSync(root, { recursive: true, force: true });
    assert.equal(apps.length, 1, `apps started: ${apps.length}; bridge said: ${stderr}`);
  }
});

test('a batch sent through the bridge is answered for each of its requests', async () => {
  const server = await startServer();
  const bridge = spawn(binary, ['bridge'], {
    env: { ...process.env, PAVONIX_ROOT: server.root, HOME: server.root,
      PAVONIX_PORT: server.url.port },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const answers = [];
  let arrived = () => {};
  createInterface({ input: bridge.stdout }).on('line', (line) => {
    answers.push(JSON.parse(line));
    arrived();
  });
  // The answers so far once there are `count` of them.
  const first = (count) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`answers: ${JSON.stringify(answers)}`)), 20000);
    arrived = () => {
      if (answers.length < count) return;
      clearTimeout(timer);
      resolve(answers.slice(0, count));
    };
    arrived();
  });
  const send = (message) => bridge.stdin.write(`${JSON.stringify(message)}\n`);
  try {
    // An older protocol version, whose clients may batch.
    send({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-03-26',
      capabilities: {}, clientInfo: { name: 'batcher', version: '1.0.0' } } });
    assert.equal((await first(1))[0].result.protocolVersion, '2025-03-26');
    send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    send([
      { jsonrpc: '2.0', id: 2, method: 'tools/list' },
      { jsonrpc: '2.0', id: 'three', method: 'ping' },
      { jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 9 } },
    ]);
    send({ jsonrpc: '2.0', id: 4, method: 'ping' });
    const [, ...rest] = await first(3);
    const batch = rest.find(Array.isArray);
    assert.ok(batch, JSON.stringify(rest));
    const refused = 'pavonix answered HTTP 400: Bad Request: Invalid JSON-RPC message';
    assert.deepEqual(batch, [2, 'three'].map((id) => (
      { jsonrpc: '2.0', id, error: { code: -32600, message: refused } })));
    assert.deepEqual(rest.find((a) => a.id === 4), { jsonrpc: '2.0', id: 4, result: {} });

    // A batch over the 4 MiB line limit: each of its requests hears of it, as a single request
    // of that size does, and the next line is relayed.
    send([
      { jsonrpc: '2.0', id: 81, method: 'ping' },
      { jsonrpc: '2.0', id: 82, method: 'ping', params: { p: 'x'.repeat(4_300_000) } },
    ]);
    send({ jsonrpc: '2.0', id: 83, method: 'ping' });
    const [, , , long, after] = await first(5);
    const tooLarge =
      'pavonix answered HTTP 413: Payload Too Large: request body exceeds 4194304 bytes';
    assert.deepEqual(long, [81, 82].map((id) => (
      { jsonrpc: '2.0', id, error: { code: -32603, message: tooLarge } })));
    assert.deepEqual(after, { jsonrpc: '2.0', id: 83, result: {} });

    // Ids of any length come back as sent, over the line limit as from the app itself.
    const longId = 'i'.repeat(2000);
    const pad = { p: 'x'.repeat(4_300_000) };
    send({ jsonrpc: '2.0', id: longId, method: 'ping', params: pad });
    send([
      { jsonrpc: '2.0', id: `${longId}-2`, method: 'ping', params: pad },
      { jsonrpc: '2.0', id: { n: longId }, method: 'ping' },
    ]);
    send({ jsonrpc: '2.0', id: longId, method: 'ping' });
    const [, , , , , single, longBatch, small] = await first(8);
    assert.deepEqual(single, { jsonrpc: '2.0', id: longId, error: { code: -32603, message: tooLarge } });
    assert.deepEqual(longBatch, [`${longId}-2`, { n: longId }].map((id) => (
      { jsonrpc: '2.0', id, error: { code: -32603, message: tooLarge } })));
    assert.deepEqual(small, { jsonrpc: '2.0', id: longId, result: {} });
  } finally {
    bridge.stdin.end();
    await new Promise((resolve) => bridge.on('exit', resolve));
    await server.stop();
  }
});
