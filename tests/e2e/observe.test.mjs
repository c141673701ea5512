import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { sceneSession, session } from './harness.mjs';

const s = sceneSession('observe.json');
const { text } = s;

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

  await s.server.playSceneStep();
  const changes = await text('screen', { since: Number(header[1]) });
  const lines = changes.split('\n');
  assert.match(lines[0], new RegExp(`^\\[seq (\\d+) \\| changes since seq ${header[1]}\\]$`));
  assert.ok(lines.some((l) => l.startsWith('~ ') && l.includes('milk, bread, eggs')), changes);
  assert.ok(lines.some((l) => l.startsWith('- ') && l.includes('Save')), changes);
  assert.ok(!lines.some((l) => l.includes('Shopping list')), changes);

  assert.equal(await s.refusal('screen', { scope: 'All' }), 'scope must be active or all');
});

test('a seq this server never issued gets the full map', async () => {
  // Kept by an agent across a restart of the server, or beyond any revision at all.
  for (const since of [1001, 4294967296, Number.MAX_SAFE_INTEGER]) {
    const map = await text('screen', { since });
    const label = `full map; seq ${since} is unavailable for this view`;
    assert.match(map, new RegExp(`^\\[seq \\d+ \\| ${label}\\]\nw201 `), map);
    assert.match(map, /Shopping list/);
  }
  for (const since of [-1, 42.5, '42']) {
    const refusal = await s.refusal('screen', { since });
    assert.match(refusal, /^failed to deserialize parameters: invalid (type|value)/, refusal);
  }
});

test('read_text reads an element, a window and a region', async () => {
  const map = await text('screen');
  const row = map.split('\n').find((l) => l.includes('Body'));
  const id = row && row.match(/\b(\d+\.\d+)\b/);
  assert.ok(id, map);
  assert.match(await text('read_text', { target: id[1] }), /^milk, bread/);
  assert.match(await text('read_text', { window: 'w201', ocr: false }), /Shopping list/);
  assert.match(await text('read_text', { region: '100,80,740,200', ocr: false }), /Shopping list/);

  assert.equal(await s.refusal('read_text', { target: id[1], window: 'w201' }),
    'Pass at most one of target, window or region');
});

// Width and height from a baseline or progressive JPEG's start-of-frame segment.
function jpegSize(bytes) {
  assert.ok(bytes[0] === 0xff && bytes[1] === 0xd8, 'not a JPEG');
  let at = 2;
  while (at + 9 < bytes.length) {
    assert.equal(bytes[at], 0xff, `no marker at ${at}`);
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker))
      return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    at += 2 + length;
  }
  assert.fail('no frame header');
}

test('screenshot gives a JPEG of the stated size, then its caption', async () => {
  const result = await s.client.callTool({
    name: 'screenshot', arguments: { region: '100,80,740,500', max_side: 320 } });
  assert.equal(result.isError, false, JSON.stringify(result.content));
  assert.equal(result.content.length, 2);
  const [image, caption] = result.content;
  assert.equal(image.type, 'image');
  assert.equal(image.mimeType, 'image/jpeg');
  const size = jpegSize(Buffer.from(image.data, 'base64'));
  assert.deepEqual(size, { width: 320, height: 210 });
  assert.deepEqual(caption, {
    type: 'text', text: '320×210 JPEG, screen points [100,80,740,500]' });

  const whole = await s.client.callTool({ name: 'screenshot', arguments: { window: 'w202' } });
  const shown = whole.content[1].text.match(/^(\d+)×(\d+) JPEG, screen points \[800,100,1100,500\]$/);
  assert.ok(shown, whole.content[1].text);
  const decoded = jpegSize(Buffer.from(whole.content[0].data, 'base64'));
  assert.deepEqual(decoded, { width: Number(shown[1]), height: Number(shown[2]) });

  assert.equal(await s.refusal('screenshot', { window: 'w201', region: '1,2,3,4' }),
    'Pass at most one of target, window or region');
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

describe('pixels only', () => {
  const v = sceneSession('observe.json', { PAVONIX_SOURCE: 'vision' });

  test('the text read in pixels stands under its own window in a map of all windows', async () => {
    const rows = (await v.text('screen', { scope: 'all' })).split('\n');
    const notes = rows.indexOf('w201 "Shopping" Notes [100,80,740,500]');
    const calculator = rows.indexOf('w202 "Calculator" Calculator [800,100,1100,500]');
    const read = rows.findIndex((r) => r.startsWith('  OCR "Shopping list" '));
    assert.ok(notes > 0 && notes < read && read < calculator, rows.join('\n'));
    // Everything after the last header is that window's own, and it has none here.
    assert.equal(calculator, rows.length - 1, rows.join('\n'));
  });
});

// A log viewer whose window shows hundreds of its 3000 rows at once, taller than the display
// and drawn at twice its points: recognising its text takes far longer than a capture may.
function logViewer() {
  const folder = mkdtempSync(join(tmpdir(), 'pavonix-e2e-log-'));
  after(() => rmSync(folder, { recursive: true, force: true }));
  const rows = Array.from({ length: 3000 }, (_, i) => ({
    kind: 'static_text', painted_only: true,
    value: `${String(i).padStart(4, '0')} the quick brown fox jumps over the lazy dog`,
    frame: [10 + (i % 5) * 395, 30 + Math.floor(i / 5) * 14, 385, 14],
  }));
  const scene = {
    displays: [{ bounds: [0, 0, 1440, 900], scale: 2 }],
    apps: [{ name: 'Log Viewer', bundle_id: 'com.example.log', windows: [
      { number: 31, title: 'Log', bounds: [0, 25, 2000, 2000], elements: rows }] }],
    frontmost: 'Log Viewer',
  };
  writeFileSync(join(folder, 'log.json'), JSON.stringify(scene));
  return join(folder, 'log.json');
}

describe('a capture whose work overruns its deadline', () => {
  const v = session({ env: { PAVONIX_SCENE: logViewer() } });

  test('the caller hears so at the deadline; the next call is not held by the work', async () => {
    const started = Date.now();
    const answered = (name, args) => v.call(name, args).then((result) => (
      { result, at: Date.now() - started }));
    const first = answered('screen', { ocr: true });
    // The next call of the session comes while the first one waits for its capture.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const second = answered('screen', { ocr: false });
    const [late, next] = await Promise.all([first, second]);

    assert.equal(late.result.isError, true);
    assert.equal(late.result.content[0].text,
      'ScreenCaptureKit did not complete the window capture');
    // Six seconds of waiting, and not the minutes the recognition goes on for.
    assert.ok(late.at < 10000, `the sentence came after ${late.at} ms`);
    assert.equal(next.result.isError, false, next.result.content[0].text);
    assert.match(next.result.content[0].text, /^\[seq \d+ \| full map\]\nw31 "Log" /);
    assert.ok(next.at - late.at < 3000, `the next call ended ${next.at - late.at} ms after it`);
  });
});
