import assert from 'node:assert/strict';
import { test } from 'node:test';

import { savedSettings, until, windowSession } from './harness.mjs';

// The program runs with its window open on a 1440 × 900 display: the content's top-left is the
// global point (200, 112), and the status item is drawn at the right end of the menu bar, around
// (1416, 12). Each step of the scene's script is the user's hand on a point read off a
// screenshot: the status item, its menu and popover as they are drawn, the desktop, another
// app's window and menu, the window's sidebar and a pop-up button, in the order of the tests.
const s = windowSession('menu_bar.json');

// What text recognition reads on the screen between left, top, right and bottom.
const seen = (left, top, right, bottom) =>
  s.text('read_text', { region: `${left},${top},${right},${bottom}`, ocr: true });
const menu = () => seen(1190, 24, 1440, 190);
const popover = () => seen(1070, 24, 1440, 410);
const stopped = async () => (await s.call('windows')).isError;
const readOnly = async () => JSON.parse(await s.text('status')).readonly;
const settings = () => savedSettings(s);

test('a right click on the drawn status item shows its menu, and a click on its Vision only takes effect', async () => {
  await s.server.playSceneStep();
  const items = await until(menu, (t) => t.includes('Quit'), 'the status menu');
  for (const title of ['Pavonix panel', 'Open window', 'Pause', 'Vision only',
    'Screenshots only (no element tree)'])
    assert.ok(items.includes(`"${title}"`), items);
  const shot = await s.client.callTool({ name: 'screenshot', arguments: { region: '1190,0,1440,190' } });
  assert.ok(shot.content.some((c) => c.type === 'image'), JSON.stringify(shot.content));

  await s.server.playSceneStep(); // Vision only, where the menu shows it
  await until(readOnly, (yes) => yes, 'read-only');
  await until(menu, (t) => !t.includes('Quit'), 'the menu stays after the choice');
});

test('a left click on the drawn status item shows the popover, whose Control tile takes effect', async () => {
  await s.server.playSceneStep();
  const shown = await until(popover, (t) => t.includes('Open Pavonix'), 'the popover');
  for (const title of ['Control', 'Screenshots', 'Pause'])
    assert.ok(shown.includes(`"${title}"`), shown);
  await s.server.playSceneStep(); // the first tile
  await until(readOnly, (yes) => !yes, 'read-only stays');
});

test('a click on the bare desktop closes the status menu and does nothing else', async () => {
  await s.server.playSceneStep(); // the menu
  await until(menu, (t) => t.includes('Quit'), 'the status menu');
  await s.server.playSceneStep(); // the desktop
  await s.server.playSceneStep(); // where Pause was drawn
  // The menu shows again once the program has seen every click before.
  await s.server.playSceneStep();
  await until(menu, (t) => t.includes('Quit'), 'the status menu again');
  assert.equal(await stopped(), false);
  await s.server.playSceneStep(); // the desktop closes it
  await until(menu, (t) => !t.includes('Quit'), 'the menu stays open');
});

test("a click on another app's window closes the popover", async () => {
  await s.server.playSceneStep(); // the popover
  await until(popover, (t) => t.includes('Open Pavonix'), 'the popover');
  await s.server.playSceneStep(); // the Notes window
  await until(popover, (t) => !t.includes('Open Pavonix'), 'the popover stays');
  await s.server.playSceneStep(); // where the Pause tile was drawn
  // The status item opens the popover again, not closes it, once every click before was seen.
  await s.server.playSceneStep();
  await until(popover, (t) => t.includes('Open Pavonix'), 'the popover again');
  assert.equal(await stopped(), false);
  await s.server.playSceneStep(); // the desktop closes it
  await until(popover, (t) => !t.includes('Open Pavonix'), 'the popover stays');
});

test("with another app's menu open over the window, a click on the sidebar only closes the menu", async () => {
  await s.server.playSceneStep(); // Notes' File menu
  await until(() => seen(60, 24, 290, 160), (t) => t.includes('New Folder'), "Notes' menu");
  await s.server.playSceneStep(); // Activity in the sidebar, outside the menu
  await until(() => seen(60, 24, 290, 160), (t) => !t.includes('New Folder'), "Notes' menu stays");
  // Every click before has been seen once the status menu shows.
  await s.server.playSceneStep();
  await until(menu, (t) => t.includes('Quit'), 'the status menu');
  assert.match(await seen(240, 112, 700, 162), /Overview/);
  await s.server.playSceneStep(); // the desktop closes it
  await until(menu, (t) => !t.includes('Quit'), 'the menu stays open');
});

test("a pop-up button's menu shows where it opened, and a click on an item chooses it", async () => {
  await s.server.playSceneStep(); // Settings
  await until(() => seen(240, 112, 700, 162), (t) => /Settings/.test(t), 'the Settings page');
  await s.server.playSceneStep(); // the wheel
  await s.server.playSceneStep(); // the language pop-up
  const items = await until(() => seen(920, 480, 1170, 580), (t) => t.includes('English'), 'its menu');
  assert.ok(items.includes('"Русский"'), items);
  await s.server.playSceneStep(); // English
  await until(settings, (j) => j.language === 'en', 'language');
  await until(() => seen(920, 480, 1170, 580), (t) => !t.includes('Русский'), 'the menu stays');
});
