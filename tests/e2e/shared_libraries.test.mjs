import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, test } from 'node:test';

import { connect, startServer } from './harness.mjs';

// The program opens its own libraries from lib/ beside it. Each test puts a copy cut short, as
// an interrupted copy leaves it, in the place of one, seen by that server alone: a private
// mount namespace binds the copy over the file.
const binary = process.env.PAVONIX_BINARY;
const libraries = join(dirname(binary), 'lib');
const folder = mkdtempSync(join(tmpdir(), 'pavonix-cut-'));
after(() => rmSync(folder, { recursive: true, force: true }));

const probe = spawnSync('unshare', ['-rm', 'true'], { encoding: 'utf8' });
const skip = probe.status === 0 ? false
  : `no private mount namespace here (unshare -rm: ${probe.error?.message ?? probe.stderr.trim()})`;

// `args` for a server whose `name` in lib/ is its first `size` bytes.
function startCut(name, size, args = ['serve']) {
  const copy = join(folder, name);
  writeFileSync(copy, readFileSync(join(libraries, name)).subarray(0, size));
  return startServer({}, {}, [
    '-rm', 'sh', '-c', 'mount --bind "$1" "$2" && shift 2 && exec "$@"', 'sh',
    copy, join(libraries, name), binary, ...args,
  ], 'unshare');
}

test('a drawing library cut short ends the server with its reason before any address',
  { skip }, async () => {
    const file = join(libraries, 'libpavonix_drawing.so');
    // Cut in its code and data, and in its headers.
    const cuts = [[32768, '(32768 bytes of the '], [16, '(16 bytes of the 64 its headers take)']];
    for (const [size, reason] of cuts) {
      await assert.rejects(startCut('libpavonix_drawing.so', size), (error) => {
        assert.ok(!error.message.includes('serving MCP'), error.message);
        assert.match(error.message, /^pavonix exited with 1: /);
        assert.ok(error.message.includes(
          `Pavonix: Cannot load the drawing library (${file}): the file is cut short ${reason}`),
        error.message);
        return true;
      });
    }
  });

test('a text recognition library cut short fails the reading call, not the server',
  { skip }, async () => {
    const server = await startCut('libpavonix_recognition.so', 16384);
    const { client } = await connect(server);
    try {
      for (let i = 0; i < 2; ++i) {
        const result = await client.callTool({
          name: 'read_text', arguments: { region: '0,0,400,200', ocr: true } });
        assert.equal(result.isError, true);
        assert.match(result.content[0].text, new RegExp(
          'Cannot load the text recognition library \\(.*/libpavonix_recognition\\.so\\): ' +
          'the file is cut short \\(16384 bytes of the \\d+ its segments take\\)'));
      }
      // The server goes on.
      const plain = await client.callTool({ name: 'windows', arguments: {} });
      assert.equal(plain.isError, false);
    } finally {
      await client.close();
    }
    assert.deepEqual(await server.stop(), { code: 0, signal: null });
  });
