import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { connect, startServer } from './harness.mjs';

const scene = join(fileURLToPath(new URL('.', import.meta.url)), 'scenes', 'observe.json');

let server;
let client;
before(async () => {
  server = await startServer({ PAVONIX_SCENE: scene });
  ({ client } = await connect(server));
});
after(async () => {
  await client.close();
  await server.stop();
});

async function text(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1, JSON.stringify(result));
  assert.equal(result.content[0].type, 'text');
  assert.equal(result.isError, false, result.content[0].text);
  return result.content[0].text;
}

test('windows lists the scene windows front to back', async () => {
  assert.equal(
    await text('windows'),
    'w201 "Shopping" Notes [100,80,740,500]\nw202 "Calculator" Calculator [800,100,1100,500]');
});

test('screen gives the map, then what changed since its seq', async () => {
  const first = await text('screen');
  const header = first.match(/^\[seq (\d+) \| full map\]\n/);
  assert.ok(header, first);
  assert.match(first, /Shopping list/);
  assert.match(first, /milk, bread/);
  assert.match(first, /Save/);

  const same = await text('screen', { since: Number(header[1]) });
  assert.equal(same, `[seq ${header[1]} | no changes since seq ${header[1]}]`);

  await server.playSceneStep();
  const changes = await text('screen', { since: Number(header[1]) });
  const lines = changes.split('\n');
  assert.match(lines[0], new RegExp(`^\\[seq (\\d+) \\| changes since seq ${header[1]}\\]$`));
  assert.ok(lines.some((l) => l.startsWith('~ ') && l.includes('milk, bread, eggs')), changes);
  assert.ok(lines.some((l) => l.startsWith('- ') && l.includes('Save')), changes);
  assert.ok(!lines.some((l) => l.includes('Shopping list')), changes);

  const refused = await client.callTool({ name: 'screen', arguments: { scope: 'All' } });
  assert.equal(refused.isError, true);
  assert.deepEqual(refused.content, [{ type: 'text', text: 'scope must be active or all' }]);
});

test('read_text reads an element, a window and a region', async () => {
  const map = await text('screen');
  const row = map.split('\n').find((l) => l.includes('Body'));
  const id = row && row.match(/\b(\d+\.\d+)\b/);
  assert.ok(id, map);
  assert.match(await text('read_text', { target: id[1] }), /^milk, bread/);
  assert.match(await text('read_text', { window: 'w201', ocr: false }), /Shopping list/);
  assert.match(await text('read_text', { region: '100,80,740,200', ocr: false }), /Shopping list/);

  const refused = await client.callTool({
    name: 'read_text', arguments: { target: id[1], window: 'w201' } });
  assert.equal(refused.isError, true);
  assert.equal(refused.content[0].text, 'Pass at most one of target, window or region');
});

test('status is one line of JSON with the health members first', async () => {
  const report = await text('status');
  assert.ok(!report.includes('\n') && !report.includes(': '));
  assert.deepEqual(Object.keys(JSON.parse(report)), [
    'ok', 'app', 'paused', 'readonly', 'pixels_only', 'activity', 'emergency_hotkey', 'backend',
    'accessibility', 'post_event_access', 'screen_capture', 'input_monitoring', 'microphone',
    'allow_takeover', 'calls', 'active_calls', 'capture_mode', 'fps', 'detector', 'scans',
    'scan_ms', 'ocr', 'ocr_preferred_languages',
  ]);
  const parsed = JSON.parse(report);
  assert.equal(parsed.backend, 'macos-app');
  assert.ok(parsed.scans >= 1);
  assert.deepEqual(parsed.ocr_preferred_languages, ['ru-RU', 'en-US']);
});
