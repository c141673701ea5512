import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { connect, startServer } from './harness.mjs';

// `pavonix perf` on the data folder `root`: its exit code and what it printed.
function perf(root) {
  return new Promise((resolve) => {
    execFile(process.env.PAVONIX_BINARY, ['perf'],
      { env: { ...process.env, PAVONIX_ROOT: root, HOME: root } },
      (error, stdout, stderr) => resolve({ code: error ? error.code : 0, stdout, stderr }));
  });
}

test('perf on a new data folder says that no call is recorded yet and names the file, which the first call makes', async () => {
  const root = mkdtempSync(join(tmpdir(), 'pavonix-e2e-perf-'));
  try {
    assert.deepEqual(await perf(root), {
      code: 1,
      stdout: '',
      stderr: `Pavonix: No calls have been recorded yet; they will be recorded in ${join(root, 'perf.log')}\n`,
    });
    const server = await startServer({}, {}, ['serve'], process.env.PAVONIX_BINARY, root);
    const { client } = await connect(server);
    await client.callTool({ name: 'windows', arguments: {} });
    await client.close();
    server.signal('SIGINT');
    assert.deepEqual(await server.exited, { code: 0, signal: null });
    const report = await perf(root);
    assert.equal(report.code, 0, report.stderr);
    assert.match(report.stdout, /^windows\s+1 calls {3}p50\s+\d+\.\d ms {3}p95\s+\d+\.\d ms$/m);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
