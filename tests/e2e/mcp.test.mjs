import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { connect, session, startServer } from './harness.mjs';

// Stopped by an interrupt, the server ends gracefully and the app quits normally.
const s = session();

test('lists the 26 tools, pings, calls a tool and ends its session', async () => {
  const { client, transport } = await connect(s.server);
  try {
    assert.equal(client.getServerVersion().name, 'pavonix');
    assert.equal(client.getServerVersion().version, '0.1.0');
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });

    const { tools } = await client.listTools();
    assert.equal(tools.length, 26);
    const names = tools.map((t) => t.name);
    assert.deepEqual(names, [...names].sort());
    assert.equal(names[0], 'activate_window');
    assert.equal(names.at(-1), 'windows');
    for (const tool of tools) assert.equal(tool.inputSchema.type, 'object');

    assert.deepEqual(await client.ping(), {});

    const result = await client.callTool({ name: 'windows', arguments: {} });
    assert.ok(Array.isArray(result.content) && result.content.length >= 1);
    assert.equal(result.content[0].type, 'text');

    // A tool name the catalogue does not hold is a JSON-RPC error.
    await assert.rejects(client.callTool({ name: 'Windows', arguments: {} }), /tool not found/);

    const session = transport.sessionId;
    assert.match(session, /^[0-9a-f]{32}$/);
    await transport.terminateSession();
    const after = await fetch(s.server.url, {
      method: 'POST',
      headers: {
        Authorization: `Bearer ${s.server.key}`,
        'Content-Type': 'application/json',
        Accept: 'application/json, text/event-stream',
        'Mcp-Session-Id': session,
      },
      body: JSON.stringify({ jsonrpc: '2.0', id: 9, method: 'ping' }),
    });
    assert.equal(after.status, 404);
    assert.equal(await after.text(), 'Not Found: Session not found');
  } finally {
    await client.close();
  }
});

test('a wrong key is refused with 401', async () => {
  await assert.rejects(connect(s.server, 'x'.repeat(43)), (error) => {
    assert.equal(error.code, 401);
    return true;
  });
  const response = await fetch(s.server.url, { method: 'POST', body: '{}' });
  assert.equal(response.status, 401);
  assert.equal(response.headers.get('www-authenticate'), 'Bearer realm="pavonix"');
});

test('health answers without a key', async () => {
  const response = await fetch(new URL('/health', s.server.url));
  assert.equal(response.status, 200);
  assert.equal(response.headers.get('content-type'), 'application/json');
  const report = await response.json();
  assert.equal(report.backend, 'macos-app');
});

test('sessions left idle are closed', async () => {
  const idle = await startServer({ PAVONIX_TEST_IDLE_MS: '200' });
  try {
    const { client, transport } = await connect(idle);
    try {
      const session = transport.sessionId;
      await client.ping();
      await new Promise((resolve) => setTimeout(resolve, 600));
      await assert.rejects(client.ping(), /404|Session not found/);
      assert.ok(session);
    } finally {
      await client.close();
    }
  } finally {
    await idle.stop();
  }
});

test('a perf.log that is a pipe is left alone and calls go on', async () => {
  const log = join(s.server.root, 'perf.log');
  // The calls of the tests before have made it a regular file.
  rmSync(log, { force: true });
  execFileSync('mkfifo', [log]);
  try {
    // Nobody reads the pipe: writing the call's record there would hold it, and every call after.
    for (let i = 0; i < 2; ++i) {
      const result = await s.client.callTool({ name: 'windows', arguments: {} }, undefined,
        { timeout: 10000 });
      assert.equal(result.isError, false, result.content[0].text);
    }
  } finally {
    rmSync(log);
  }
  // A regular file takes the records again.
  await s.text('windows');
  assert.match(readFileSync(log, 'utf8'), /"windows"/);
});
