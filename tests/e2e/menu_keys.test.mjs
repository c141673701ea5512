import assert from 'node:assert/strict';
import { test } from 'node:test';

import { reader, savedSettings, screenshotOf, until, windowSession } from './harness.mjs';

// The program runs with its window open on a 1440 × 900 display: the content's top-left is the
// global point (200, 112), and the status item is drawn at the right end of the menu bar, around
// (1416, 12). Each step of the scene's script is the user's hand on a point read off a
// screenshot, or a key: the status item and its menu, the popover, the Settings page's language
// pop-up, and another app's menu bar menu, in the order of the tests.
const s = windowSession('menu_keys.json');

// What text recognition reads on the screen between left, top, right and bottom.
const seen = reader(s, { x: 0, y: 0 });
const statusMenu = () => seen(1190, 24, 1440, 190);
const popover = () => seen(1070, 24, 1440, 410);
const languages = () => seen(920, 480, 1170, 580);
const notesMenu = () => seen(60, 24, 290, 100);
// The status item's button beside its image, where it shows pressed, as the JPEG's bytes; the
// image itself changes with the modes. The item is its own window, drawn after the menu's or
// the popover's in the same round, so a capture can fall between the two: its state is waited
// for, never read once.
const statusItem = () => screenshotOf(s, '1403,4,1407,20');
const readOnly = async () => JSON.parse(await s.text('status')).readonly;
const settings = () => savedSettings(s);

// The next step opens what `read` shows holding `text`, and the one after closes it with
// Escape; the status item shows pressed while it is open. Gives the item's plain look.
async function escapeClosesWhatTheItemOpens(read, text, what) {
  const plain = await statusItem();
  await s.server.playSceneStep(); // the menu or the popover
  await until(read, (t) => t.includes(text), what);
  await until(statusItem, (shot) => shot !== plain, 'the item stays plain');
  await s.server.playSceneStep(); // Escape
  await until(read, (t) => !t.includes(text), `${what} stays open`);
  await until(statusItem, (shot) => shot === plain, 'the item stays pressed');
  return plain;
}

test('Escape closes the status menu; Down four times and Return choose Vision only; the item shows pressed while the menu is open', async () => {
  await until(() => seen(230, 112, 600, 162), (t) => /Overview/.test(t), 'the window shown');
  const plain = await escapeClosesWhatTheItemOpens(statusMenu, 'Quit', 'the status menu');

  await s.server.playSceneStep(); // the menu again
  await until(statusMenu, (t) => t.includes('Quit'), 'the status menu');
  await s.server.playSceneStep(); // Down four times: past the separator to Vision only
  await s.server.playSceneStep(); // Return
  await until(readOnly, (yes) => yes, 'read-only');
  await until(statusMenu, (t) => !t.includes('Quit'), 'the menu stays open');
  await until(statusItem, (shot) => shot === plain, 'the item stays pressed');
});

test('Escape closes the quick popover, which the item shows pressed for', async () => {
  await escapeClosesWhatTheItemOpens(popover, 'Open Pavonix', 'the popover');
  assert.equal(await readOnly(), true);
});

test("Escape closes a pop-up button's menu without a choice; Down twice and Return choose English", async () => {
  await s.server.playSceneStep(); // Settings
  await s.server.playSceneStep(); // the wheel
  await s.server.playSceneStep(); // the language pop-up
  await until(languages, (t) => t.includes('Русский'), 'its menu');
  await s.server.playSceneStep(); // Escape
  await until(languages, (t) => !t.includes('Русский'), 'the menu stays open');
  assert.equal(settings().language, undefined);
  await s.server.playSceneStep(); // the pop-up again
  await until(languages, (t) => t.includes('Русский'), 'its menu');
  await s.server.playSceneStep(); // Down twice from System default
  await s.server.playSceneStep(); // Return
  await until(settings, (j) => j.language === 'en', 'the language');
  await until(languages, (t) => !t.includes('Русский'), 'the menu stays open');
});

test("Escape closes another app's menu bar menu; Down twice and Return choose its second item", async () => {
  await s.server.playSceneStep(); // the Notes window, bringing Notes to the front
  await s.server.playSceneStep(); // File
  await until(notesMenu, (t) => t.includes('New Folder'), "Notes' File menu");
  await s.server.playSceneStep(); // Escape
  await until(notesMenu, (t) => !t.includes('New Folder'), 'the menu stays open');
  await s.server.playSceneStep(); // File again
  await until(notesMenu, (t) => t.includes('New Folder'), "Notes' File menu");
  await s.server.playSceneStep(); // Down twice
  await s.server.playSceneStep(); // Return: New Folder opens its window
  await until(() => s.text('windows'), (t) => t.includes('"Folder"'), 'the folder window');
  await until(notesMenu, (t) => !t.includes('New Folder'), 'the menu stays open');
});
