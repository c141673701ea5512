import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { scenePath, session, until } from './harness.mjs';

// Files' Documents window lies above the bottom edge of the 1440 × 900 display, with a row whose
// context menu holds a long item and, near the window's bottom, a Sort pop-up button whose app
// puts its menu of three rows of 22 below it, past the display's edge; choosing By Owner opens
// the window "Sorted by owner". Calendar has a narrow window titled "June" with a row that has
// a context menu, and a window whose long title does not fit. Each suite runs the scene with a
// script of its own: a person's hand on points read off a screenshot of this build.
function sceneWith(script) {
  const folder = mkdtempSync(join(tmpdir(), 'pavonix-menus-'));
  const file = join(folder, 'scene.json');
  const scene = JSON.parse(readFileSync(scenePath('menus_and_titles.json'), 'utf8'));
  writeFileSync(file, JSON.stringify({ ...scene, script }));
  after(() => rmSync(folder, { recursive: true, force: true }));
  const s = session({ env: { PAVONIX_SCENE: file } });
  // The lines text recognition reads between left, top, right and bottom, with their boxes.
  s.lines = async (left, top, right, bottom) => [...(await s.text('read_text',
    { region: `${left},${top},${right},${bottom}`, ocr: true }))
    .matchAll(/OCR "([^"]*)" \[(\d+),(\d+),(\d+),(\d+)\]/g)]
    .map(([, text, ...box]) => ({ text, box: box.map(Number) }));
  s.read = async (...region) => (await s.lines(...region)).map((l) => l.text);
  // The menu items the screen map lists for the window, each with its frame.
  s.menuItems = async (window) => [...(await s.text('screen', { window }))
    .matchAll(/AXMenuItem "([^"]*)" \[(\d+),(\d+),(\d+),(\d+)\]/g)]
    .map(([, title, ...frame]) => ({ title, frame: frame.map(Number) }));
  s.shot = async (region) => {
    const result = await s.client.callTool({ name: 'screenshot', arguments: { region } });
    assert.ok(result.content.some((c) => c.type === 'image'), JSON.stringify(result.content));
  };
  return s;
}

const SORT = ['By Name', 'By Date', 'By Owner'];
const SORT_MENU = [820, 780, 1100, 900];
const POP_UP = [900, 838];
const FILES_ROW = [900, 687];
const CALENDAR_ROW = [150, 171];
// Get Info, the second row of Calendar's menu as it opens at the row.
const CALENDAR_MENU = [150, 186, 420, 220];

describe('titles and a pop-up menu', () => {
  // The pop-up button, then By Owner where it is drawn.
  const s = sceneWith([[{ user_click: POP_UP }], [{ user_click: [900, 889] }]]);

  test("a narrow window's short title is whole, a title that does not fit ends in an ellipsis", async () => {
    await s.shot('80,110,640,250');
    assert.deepEqual(await s.read(100, 120, 280, 148), ['June']);
    const long = (await s.read(320, 120, 620, 148)).find((line) => line.startsWith('Quarterly'));
    assert.match(long, /^Quarterly budget .*(…|\.\.\.)$/);
    // A title that fits is centred in its window: Documents, 600 points wide from x 820.
    const [documents] = await s.lines(820, 640, 1420, 668);
    assert.equal(documents.text, 'Documents');
    const centre = (documents.box[0] + documents.box[2]) / 2;
    assert.ok(Math.abs(centre - 1120) <= 2, `centred at ${centre}`);
  });

  test("a pop-up button's menu is kept on the display and closes when an item is chosen", async () => {
    await s.server.playSceneStep(); // the Sort pop-up button
    await s.shot(SORT_MENU.join(','));
    const shown = await until(() => s.lines(...SORT_MENU),
      (l) => SORT.every((row) => l.some((line) => line.text === row)), 'the menu read whole');
    for (const line of shown) assert.ok(line.box[3] <= 900, JSON.stringify(line));
    const items = await s.menuItems('Documents');
    assert.deepEqual(items.map((i) => i.title), SORT);
    for (const item of items) assert.ok(item.frame[3] <= 900, JSON.stringify(item));

    await s.server.playSceneStep(); // By Owner, where it is drawn
    await until(() => s.text('windows'), (t) => t.includes('"Sorted by owner"'), 'By Owner chosen');
    await until(() => s.read(...SORT_MENU), (l) => !l.includes('By Owner'), 'the menu closes');
    assert.deepEqual(await s.menuItems('Documents'), []);
  });
});

describe('a context menu', () => {
  const s = sceneWith([[{ user_right_click: FILES_ROW }]]);

  test('is as wide as its widest item, and Escape closes it', async () => {
    await s.server.playSceneStep();
    const rows = ['Copy', 'Share with everybody in the family', 'Rename', 'Move to Trash'];
    await s.shot('820,640,1440,800');
    await until(() => s.read(880, 680, 1440, 800), (l) => rows.every((row) => l.includes(row)),
      'the menu read whole');
    const items = await s.menuItems('Documents');
    assert.deepEqual(items.map((i) => i.title), rows);
    const [share] = await s.lines(880, 705, 1440, 735);
    assert.equal(share.text, rows[1]);
    assert.ok(share.box[2] < items[1].frame[2], `${share.box} inside ${items[1].frame}`);

    assert.match(await s.text('press', { keys: 'escape' }), /^Keys sent/);
    await until(() => s.read(880, 680, 1440, 800), (l) => !l.includes('Copy'), 'the menu closes');
    assert.deepEqual(await s.menuItems('Documents'), []);
  });
});

describe('one menu at a time', () => {
  // A right click on Calendar's row, twice.
  const s = sceneWith([[{ user_right_click: CALENDAR_ROW }], [{ user_right_click: CALENDAR_ROW }]]);

  test('a menu opening closes the open one; a click while one is open only closes it', async () => {
    await s.server.playSceneStep();
    await until(() => s.read(...CALENDAR_MENU), (l) => l.includes('Get Info'), "Calendar's menu");
    // The agent opens Files' pop-up menu: Calendar's menu closes.
    const sort = (await s.text('screen', { window: 'Documents' })).match(/(\d+\.\d+) AXPopUpButton/);
    assert.ok(sort);
    await s.text('ui_action', { target: sort[1] });
    await until(() => s.read(...SORT_MENU), (l) => l.includes('By Name'), 'the pop-up menu');
    await s.shot('0,0,1440,900');
    assert.deepEqual(await s.read(...CALENDAR_MENU), []);

    await s.server.playSceneStep();
    await until(() => s.read(...SORT_MENU), (l) => !l.includes('By Name'), 'the pop-up menu closes');
    assert.deepEqual(await s.read(...CALENDAR_MENU), []);
    assert.deepEqual(await s.menuItems('June'), []);
  });
});
