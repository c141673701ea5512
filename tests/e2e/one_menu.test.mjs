import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { scenePath, session, until } from './harness.mjs';

// Notes' window Shopping lies at (100, 300) on the 1440 × 900 display, with a row whose context
// menu opens at the pointer and a Sort pop-up button whose menu opens under it; Notes' File
// menu is in the menu bar, and the program's status item at its right end, around (1416, 12).
// Each suite runs the scene with a script of its own: a person's hand on points read off a
// screenshot of this build. The agent opens Notes' pop-up menu as an agent does, by pressing
// the button through accessibility.
function sceneWith(script, { args = ['serve'], lang = 'en' } = {}) {
  const folder = mkdtempSync(join(tmpdir(), 'pavonix-one-menu-'));
  const file = join(folder, 'scene.json');
  const scene = JSON.parse(readFileSync(scenePath('one_menu.json'), 'utf8'));
  writeFileSync(file, JSON.stringify({ ...scene, script }));
  after(() => rmSync(folder, { recursive: true, force: true }));
  const window = args[0] === 'app';
  const s = session({
    env: { PAVONIX_SCENE: file, PAVONIX_LANG: lang },
    files: { 'settings.json': '{"macos_permissions_setup_seen": true}' },
    args,
    ready: (s) => until(() => s.text('windows'), (t) => !window || t.includes('"Pavonix"'),
      'the window shown'),
  });
  // What text recognition reads on the screen between left, top, right and bottom.
  s.seen = (left, top, right, bottom) =>
    s.text('read_text', { region: `${left},${top},${right},${bottom}`, ocr: true });
  s.shot = async (region) => {
    const result = await s.client.callTool({ name: 'screenshot', arguments: { region } });
    assert.ok(result.content.some((c) => c.type === 'image'), JSON.stringify(result.content));
  };
  // The agent presses Notes' Sort pop-up button.
  s.pressSort = async () => {
    const sort = (await s.text('screen', { window: 'Shopping' })).match(/(\d+\.\d+) AXPopUpButton/);
    assert.ok(sort);
    await s.text('ui_action', { target: sort[1] });
  };
  return s;
}

const STATUS_ITEM = [1416, 12];
const GROCERIES = [200, 351];
const SORT = [170, 412];
const FILE = [85, 12];
// Where the status menu, the popover and Notes' menus are drawn.
const STATUS_MENU = [1190, 24, 1440, 190];
const POPOVER = [1070, 24, 1440, 410];
const CONTEXT_MENU = [190, 340, 520, 440];
const SORT_MENU = [90, 420, 420, 500];
const FILE_MENU = [0, 0, 400, 200];

describe("the program's menu and popover beside the apps' menus", () => {
  const s = sceneWith([
    [{ user_right_click: STATUS_ITEM }],
    [{ user_key: 'escape' }],
    [{ user_click: STATUS_ITEM }],
    [{ user_key: 'escape' }],
    [{ user_right_click: GROCERIES }],
    [{ user_status_item: 'right' }],
    [{ user_key: 'escape' }],
    [{ user_click: SORT }],
    [{ user_status_item: 'left' }],
    [{ user_key: 'escape' }],
    [{ user_click: FILE }],
    [{ user_right_click: STATUS_ITEM }],
  ]);
  const statusMenu = () => s.seen(...STATUS_MENU);
  const popover = () => s.seen(...POPOVER);
  const sortMenu = () => s.seen(...SORT_MENU);
  const contextMenu = () => s.seen(...CONTEXT_MENU);

  test("an app's menu that opens closes the status menu, and Escape then closes the app's", async () => {
    await s.server.playSceneStep(); // the status item, where it is drawn
    await until(statusMenu, (t) => t.includes('Quit'), 'the status menu');
    await s.pressSort();
    await until(sortMenu, (t) => t.includes('By Name'), "Notes' menu");
    await s.shot('0,0,1440,900');
    await until(statusMenu, (t) => !t.includes('Quit'), 'the status menu stays open');
    await s.server.playSceneStep(); // Escape
    await until(sortMenu, (t) => !t.includes('By Name'), "Notes' menu stays open");
  });

  test("an app's menu that opens closes the popover", async () => {
    await s.server.playSceneStep(); // the status item, where it is drawn
    await until(popover, (t) => t.includes('Open Pavonix'), 'the popover');
    await s.pressSort();
    await until(sortMenu, (t) => t.includes('By Name'), "Notes' menu");
    await until(popover, (t) => !t.includes('Open Pavonix'), 'the popover stays');
    await s.server.playSceneStep(); // Escape
    await until(sortMenu, (t) => !t.includes('By Name'), "Notes' menu stays open");
  });

  test("the status menu that opens closes an app's context menu, and Escape then closes it", async () => {
    await s.server.playSceneStep(); // Groceries' context menu
    await until(contextMenu, (t) => t.includes('Move to Trash'), 'the context menu');
    await s.server.playSceneStep(); // the status item's click, handed to the program
    await until(statusMenu, (t) => t.includes('Quit'), 'the status menu');
    await s.shot('0,0,1440,900');
    await until(contextMenu, (t) => !t.includes('Move to Trash'), 'the context menu stays open');
    await s.server.playSceneStep(); // Escape
    await until(statusMenu, (t) => !t.includes('Quit'), 'the status menu stays open');
    assert.doesNotMatch(await contextMenu(), /Move to Trash/);
  });

  test("the popover that opens closes an app's pop-up menu", async () => {
    await s.server.playSceneStep(); // Sort, where it is drawn
    await until(sortMenu, (t) => t.includes('By Name'), "Notes' menu");
    await s.server.playSceneStep(); // the status item's click, handed to the program
    await until(popover, (t) => t.includes('Open Pavonix'), 'the popover');
    await until(sortMenu, (t) => !t.includes('By Name'), "Notes' menu stays open");
    await s.server.playSceneStep(); // Escape
    await until(popover, (t) => !t.includes('Open Pavonix'), 'the popover stays');
  });

  test("with an app's menu-bar menu open, a click on the drawn status item only closes the menu", async () => {
    await s.server.playSceneStep(); // File, where it is drawn
    await until(() => s.seen(...FILE_MENU), (t) => t.includes('New Folder'), "Notes' File menu");
    await s.server.playSceneStep(); // the status item, where it is drawn
    await until(() => s.seen(...FILE_MENU), (t) => !t.includes('New Folder'), 'the File menu stays');
    assert.doesNotMatch(await statusMenu(), /Quit/);
  });
});

describe("a pop-up button's menu in the window beside an app's menu", () => {
  // Settings, the wheel down to the language, its pop-up button; then the desktop.
  const s = sceneWith([
    [{ user_click: [310, 364] }],
    [{ user_scroll: [700, 400, -100] }],
    [{ user_click: [1085, 514] }],
    [{ user_click: [700, 860] }],
  ], { args: ['app'], lang: 'ru' });
  const languages = () => s.seen(920, 480, 1170, 580);

  test("an app's menu that opens closes it", async () => {
    for (let step = 0; step < 3; ++step) await s.server.playSceneStep();
    await until(languages, (t) => t.includes('English'), 'the language menu');
    await s.pressSort();
    await until(() => s.seen(...SORT_MENU), (t) => t.includes('By Name'), "Notes' menu");
    await s.shot('0,0,1440,900');
    await until(languages, (t) => !t.includes('English'), 'the language menu stays open');
    await s.server.playSceneStep(); // the desktop
    await until(() => s.seen(...SORT_MENU), (t) => !t.includes('By Name'), "Notes' menu stays open");
  });
});
