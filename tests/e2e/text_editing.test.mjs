import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { reader, savedSettings, until, WINDOW, windowSession } from './harness.mjs';

// The Pavonix window opens at the start, its content's top-left at the global point (200, 112).
// The scene's script opens Settings, scrolls down to the server settings and then edits the port
// field and the blocklist as a person does, with the keys, clicks and drags of each step, going
// to other pages and back, saving with the Save button and with Return; the steps are played in
// the order of the tests below.
const s = windowSession('text_editing.json');

const seen = reader(s, WINDOW);

const settings = () => savedSettings(s);
// What the port field and the blocklist show, as a person reads them; the insertion point may
// read as a bar.
const shown = async (left, top, right, bottom) => {
  const text = await seen(left, top, right, bottom);
  return [...text.matchAll(/OCR "([^"]*)"/g)].map((m) => m[1].replace(/[\s|]/g, ''));
};
const port = async () => (await shown(909, 387, 992, 410)).join('');
const blocklist = () => shown(266, 460, 993, 529);

test('the port field takes the arrows, Home and End, Shift with an arrow, and a click in its text', async () => {
  await until(() => seen(230, 0, 600, 50), (t) => /Overview/.test(t), 'the window shown');
  await s.server.playSceneStep(); // Settings
  await s.server.playSceneStep(); // the wheel, down to the server settings
  await until(port, (p) => p === '8765', 'the saved port');
  // Each step, and the digits the field shows after it.
  const steps = [
    ['a click after the text, Left, Left, 0', '87065'],
    ['Home, 1, End, Shift+Left twice over the last two digits, 2', '18702'],
    ['Cmd+Left, Shift+Right over the first digit, 3; Cmd+Right, Left, Left, Right, Delete', '3872'],
    ['a click between 8 and 7, 5', '38572'],
  ];
  for (const [what, digits] of steps) {
    await s.server.playSceneStep();
    await until(port, (p) => p === digits, what);
  }
});

test('Tab goes to the blocklist, where Return starts a line and Up and Down go between lines', async () => {
  await s.server.playSceneStep(); // Tab, Notes, Return, Mail
  await until(blocklist, (lines) => lines.join('/') === 'Notes/Mail', 'two lines');
  // Up to the end of Notes, a line after it; Down to the end of Mail, a line after that.
  await s.server.playSceneStep();
  await until(blocklist, (lines) => lines.join('/') === 'Notes/Safari/Mail/Music', 'four lines');
  assert.equal(settings().block, undefined);
});

test('Shift+Tab goes back to the port field with its text selected, and Save stores both as shown', async () => {
  await s.server.playSceneStep(); // Shift+Tab, 9123 over the selected port
  await until(port, (p) => p === '9123', 'the typed port');
  await s.server.playSceneStep(); // Save
  await until(settings, (j) => j.port === 9123, 'the saved port');
  assert.deepEqual(settings().block, ['Notes', 'Safari', 'Mail', 'Music']);
});

test('in the blocklist Shift with Up, Down and Option+Left extend the selection, Cmd+Up and Cmd+Down go to the ends, Option+arrows go by words', async () => {
  await s.server.playSceneStep(); // a click after the last line
  // Each step, and the lines the blocklist shows after it.
  const steps = [
    ['Cmd+Left, Shift+Up twice over Safari and Mail, Delete', 'Notes/Music'],
    ['Cmd+Up, Shift+Down over Notes, Delete', 'Music'],
    ['"Apple Books " typed, Shift+Option+Left over "Books ", Delete', 'AppleMusic'],
    ['Cmd+Up, Option+Right, " TV"; Cmd+Down, Option+Left, "Pro "', 'AppleTVProMusic'],
  ];
  for (const [what, lines] of steps) {
    await s.server.playSceneStep();
    await until(blocklist, (shown) => shown.join('/') === lines, what);
  }
});

test('Return in the port field presses Save, the default button', async () => {
  await s.server.playSceneStep(); // a click after the port, Cmd+A, 8080
  await until(port, (p) => p === '8080', 'the port typed over');
  await s.server.playSceneStep(); // Return
  await until(settings, (j) => j.port === 8080, 'the port saved by Return');
  assert.deepEqual(settings().block, ['Apple TV Pro Music']);
});

test('Cmd+X cuts the port, Cmd+V pastes it into the blocklist, and Cmd+C copies a line back', async () => {
  await s.server.playSceneStep(); // Shift+Home over the port, Cmd+X
  await until(port, (p) => p === '', 'the port cut');
  // After the last line, Return, Cmd+V; then Shift+Cmd+Left over the pasted line, Cmd+C, into the
  // port field, Cmd+V.
  await s.server.playSceneStep();
  await s.server.playSceneStep();
  await until(port, (p) => p === '8080', 'the line pasted');
  await s.server.playSceneStep(); // Save
  await until(settings, (j) => j.block?.length === 2, 'the list saved');
  assert.deepEqual(settings().block, ['Apple TV Pro Music', '8080']);
  assert.equal(settings().port, 8080);
});

test('a drag across the port selects what it goes over, and typing replaces it', async () => {
  await s.server.playSceneStep(); // from between the two 80s to past the end
  await s.server.playSceneStep(); // 1
  await until(port, (p) => p === '801', 'the last two digits replaced');
});

test('a drag across two lines of the blocklist selects from the one to the other', async () => {
  // From before "Pro" on the first line to past the end of the second, then X.
  await s.server.playSceneStep();
  await s.server.playSceneStep();
  await until(blocklist, (lines) => lines.join('/') === 'AppleTVX', 'the lines replaced');
  await s.server.playSceneStep(); // Save
  await until(settings, (j) => j.port === 801, 'the saved port');
  assert.deepEqual(settings().block, ['Apple TV X']);
});

test('lines pasted into the port field come in as one line', async () => {
  // The blocklist's two lines, 80 and 81, copied; then pasted over the port and saved.
  await s.server.playSceneStep();
  await s.server.playSceneStep();
  await until(port, (p) => p === '8081', 'one line in the port field');
  await s.server.playSceneStep();
  await until(settings, (j) => j.port === 8081, 'the pasted port saved');
  assert.deepEqual(settings().block, ['80', '81']);
});

test('Return with no field focused saves on Settings and nothing on another page', async () => {
  const title = () => seen(230, 0, 600, 50);
  // Settings that the window did not write: a save writes its blocklist beside them.
  const written = (port) => writeFileSync(join(s.server.root, 'settings.json'),
    JSON.stringify({ macos_permissions_setup_seen: true, port }));
  written(7000);
  await s.server.playSceneStep(); // Overview, where the port field was focused, then Return
  await until(title, (t) => /Overview/.test(t), 'the Overview page');
  await s.server.playSceneStep(); // Settings: it shows the port 7000
  await until(title, (t) => /Settings/.test(t), 'the Settings page');
  assert.deepEqual(settings(), { macos_permissions_setup_seen: true, port: 7000 });
  await s.server.playSceneStep(); // Return
  await until(settings, (j) => Array.isArray(j.block), 'the settings saved by Return');
  assert.deepEqual(settings().block, []);
  written(7100);
  await s.server.playSceneStep(); // a click on an empty part of the page, then Return
  await until(settings, (j) => j.port === 7000, 'the shown port saved by Return');
});

test('what was typed into the port and the blocklist stays across pages until Return saves it or the Settings button reverts it', async () => {
  const status = () => seen(550, 645, 1030, 690);
  await s.server.playSceneStep(); // the wheel, down to the server settings
  await s.server.playSceneStep(); // 9400 over the port; Tab, Notes, Return, Mail
  await until(blocklist, (lines) => lines.join('/') === 'Notes/Mail', 'the typed names');
  await s.server.playSceneStep(); // Connection
  await until(() => seen(230, 0, 600, 50), (t) => /Connection/.test(t), 'the Connection page');
  await s.server.playSceneStep(); // Settings
  await s.server.playSceneStep(); // the wheel, down to the server settings
  await until(port, (p) => p === '9400', 'the typed port');
  assert.deepEqual(await blocklist(), ['Notes', 'Mail']);
  assert.equal(settings().port, 7000);
  await s.server.playSceneStep(); // Return
  await until(settings, (j) => j.port === 9400, 'the typed port saved');
  assert.deepEqual(settings().block, ['Notes', 'Mail']);
  // Recognition may read the middle dot as a full stop.
  await until(status, (t) => /Saved . new port takes effect after restart/.test(t), 'the save told');
  // 9500 over the port, then the Settings button on its own page: the saved port again.
  await s.server.playSceneStep();
  await until(port, (p) => p === '9500', 'the port typed over');
  await s.server.playSceneStep();
  await until(port, (p) => p === '9400', 'the saved port');
  assert.deepEqual(await blocklist(), ['Notes', 'Mail']);
  assert.doesNotMatch(await status(), /Saved/);
});
