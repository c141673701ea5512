import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { Client, StdioClientTransport } from './harness.mjs';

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
