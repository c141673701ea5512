import assert from 'node:assert/strict';
import { test } from 'node:test';

import { reader, sceneSession, until } from './harness.mjs';

// Files' window lies at the display's lower right, 20 points from its right edge: a row whose
// context menu (220 points wide, four rows of 22) opens at the pointer, a field under the row,
// and a text area too narrow for its one long word. The scene's script right-clicks the row at
// (1300, 646), then clicks (1300, 678), where the field lies under the menu's second row.
const s = sceneSession('menus.json');
const seen = reader(s, { x: 0, y: 0 });

// The lines text recognition reads between left, top, right and bottom, with their boxes.
const lines = async (left, top, right, bottom) => [...(await seen(left, top, right, bottom))
  .matchAll(/OCR "([^"]*)" \[(\d+),(\d+),(\d+),(\d+)\]/g)]
  .map(([, text, ...box]) => ({ text, box: box.map(Number) }));
const ROWS = ['Copy', 'Show Info', 'Rename', 'Move to Trash'];

test('a long word breaks in its text area with no hyphen drawn', async () => {
  const note = (await lines(910, 692, 1040, 788)).map((l) => l.text);
  assert.ok(note.length > 1 && note.every((line) => !line.endsWith('-')), note.join('/'));
  assert.equal(note.join(''), 'Supercalifragilisticexpialidocious');
});

test('a context menu is drawn whole over its window, moved in from the display edge, where its frame says', async () => {
  await s.server.playSceneStep(); // the right click
  // The menu reaches past the window's edge and would pass the display's: it is read whole,
  // its rows over the field included.
  const menu = await until(() => lines(1050, 630, 1440, 760),
    (read) => ROWS.every((row) => read.some((l) => l.text === row)), 'the menu read whole');
  const map = await s.text('screen');
  for (const row of ROWS) {
    const line = map.split('\n').find((l) => l.includes(`AXMenuItem "${row}"`));
    assert.ok(line, map);
    const [left, top, right, bottom] = line.match(/\[(\d+),(\d+),(\d+),(\d+)\]/).slice(1).map(Number);
    assert.ok(right <= 1440, line);
    const [l, t, r, b] = menu.find((m) => m.text === row).box;
    assert.ok(left <= l && top <= t && r <= right && b <= bottom, `${row} read at ${[l, t, r, b]}: ${line}`);
  }
});

test('a click where the menu lies over the field chooses the row drawn there', async () => {
  await s.server.playSceneStep(); // the click on Show Info
  await until(() => s.text('windows'), (t) => t.includes('"Report Info"'), 'the window Show Info opens');
  await until(() => lines(1050, 630, 1440, 760), (read) => read.every((l) => !ROWS.includes(l.text)),
    'the menu closes');
});
