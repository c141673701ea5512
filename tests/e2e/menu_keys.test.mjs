import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { reader, savedSettings, screenshotOf, until, windowSession } from './harness.mjs';

// The program runs with its window open on a 1440 × 900 display: the content's top-left is the
// global point (200, 112), and the status item is drawn at the right end of the menu bar, around
// (1416, 12). Each step of the scene's script is the user's hand on a point read off a
// screenshot, or a key: the status item and its menu, the popover, the Settings page's language
// pop-up and its port field, and another app's menu bar menu, context menu and field, in the
// order of the tests.
const s = windowSession('menu_keys.json');

// What text recognition reads on the screen between left, top, right and bottom.
const seen = reader(s, { x: 0, y: 0 });
const statusMenu = () => seen(1190, 24, 1440, 190);
const popover = () => seen(1070, 24, 1440, 410);
const languages = () => seen(920, 480, 1170, 580);
// The language menu's top row, above the pop-up button: white on blue, a highlighted row reads
// poorly, and this one is not highlighted here.
const languageMenu = () => seen(970, 458, 1170, 482);
const notesMenu = () => seen(60, 24, 290, 120);
// The digits of the Settings page's port field, inside its focus ring; the insertion point may
// read as a bar or a bracket.
const port = async () => (await seen(1109, 647, 1193, 671)).match(/OCR "([^"]*)"/)?.[1]
  .replace(/[\s|[\]]/g, '') ?? '';
// What Notes' field shows.
const note = () => seen(1262, 555, 1418, 575);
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

test("a pop-up button's menu has the keyboard from the click that opens it: what is typed highlights Русский, and neither it nor Command+A reaches the port field being edited", async () => {
  await s.server.playSceneStep(); // into the port field, after its text
  await s.server.playSceneStep(); // the language pop-up, "Ру" and Command+A in the same round
  await until(languageMenu, (t) => t.includes('System default'), 'its menu');
  await s.server.playSceneStep(); // Return
  await until(settings, (j) => j.language === 'ru', 'the language chosen by typing');
  await until(languageMenu, (t) => !t.includes('System default'), 'the menu stays open');
  await until(port, (p) => p === '8765', 'the port');
});

test('the status menu and the popover keep their keys: letters typed one after another choose Pavonix panel, and the popover takes digits and Tab', async () => {
  // Command+A, then P, a and v, each a key of its own: "pav" is Pavonix panel, not Pause; "77"
  // after them starts no title, and the highlight stays.
  await s.server.playSceneStep();
  await until(statusMenu, (t) => t.includes('Quit'), 'the status menu');
  await s.server.playSceneStep(); // Return
  await until(popover, (t) => t.includes('Open Pavonix'), 'the popover');
  assert.equal(await readOnly(), true);
  await s.server.playSceneStep(); // 99 and Tab
  await s.server.playSceneStep(); // Escape
  await until(popover, (t) => !t.includes('Open Pavonix'), 'the popover stays open');
  await s.server.playSceneStep(); // 5, into the port field still being edited
  await until(port, (p) => p === '87655', 'the port');
});

test('with another app in front, the status menu and that app\'s menus keep what is typed from its field: Vi chooses Vision only, Du Duplicate, sh Show Info', async () => {
  await s.server.playSceneStep(); // the Notes window
  await s.server.playSceneStep(); // the status menu, "Vi" and Delete in the same round
  await until(statusMenu, (t) => t.includes('Quit'), 'the status menu');
  await s.server.playSceneStep(); // Return
  await until(readOnly, (yes) => !yes, 'Vision only chosen by typing');
  await s.server.playSceneStep(); // File
  await until(notesMenu, (t) => t.includes('Duplicate'), "Notes' File menu");
  await s.server.playSceneStep(); // "Du" and Tab
  await s.server.playSceneStep(); // Return
  await until(() => s.text('windows'), (t) => t.includes('"Copy"'), 'the window Duplicate opens');
  await s.server.playSceneStep(); // the heading's context menu, and "sh"
  await s.server.playSceneStep(); // Return
  await until(() => s.text('windows'), (t) => t.includes('"Info"'), 'the window Show Info opens');
  assert.doesNotMatch(await note(), /OCR "/);
});

describe('in Russian, dark', () => {
  // The same places, Notes' field at (1262, 541); the Settings page is laid out as in English.
  const ru = windowSession('menu_keys_ru.json', undefined, {
    lang: 'ru',
    files: { 'ui-macos.json': '{"appearance": "dark"}' },
  });
  const read = reader(ru, { x: 0, y: 0 });

  test('typing selects in the status menu and the language pop-up, and reaches neither field', async () => {
    await ru.server.playSceneStep(); // the Notes window
    await ru.server.playSceneStep(); // the status menu and "То" in the same round
    await ru.server.playSceneStep(); // Return
    await until(async () => JSON.parse(await ru.text('status')).readonly, (yes) => yes,
      'Только зрение chosen by typing');
    await ru.server.playSceneStep(); // Настройки
    await ru.server.playSceneStep(); // the wheel
    await ru.server.playSceneStep(); // into the port field
    await ru.server.playSceneStep(); // the language pop-up and "en" in the same round
    await ru.server.playSceneStep(); // Return
    await until(() => savedSettings(ru), (j) => j.language === 'en', 'English chosen by typing');
    const digits = async () => (await read(1109, 647, 1193, 671)).match(/OCR "([^"]*)"/)?.[1]
      .replace(/[\s|[\]]/g, '');
    await until(digits, (p) => p === '8765', 'the port');
    assert.doesNotMatch(await read(1262, 541, 1418, 561), /OCR "/);
  });
});
