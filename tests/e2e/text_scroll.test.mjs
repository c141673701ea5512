import assert from 'node:assert/strict';
import { test } from 'node:test';

import { reader, screenshotOf, until, WINDOW, windowSession } from './harness.mjs';

// The Pavonix window opens at the start, its content's top-left at the global point (200, 112).
// The scene's script opens Settings, scrolls down to the server settings, types a port longer
// than its field, turns the wheel over a blocklist taller than its box and drags across the port
// past the field's edges; the steps are played in the order of the tests below.
const LONG = 'VeryLongApplicationNameThatKeepsGoingOnAndOnWithoutAnyBreakAtAllUntilTheVeryEndOfTheLine' +
  'AndThenSomeMoreLetters';
const BLOCKED = [LONG, 'Safari', 'Mail', 'Notes', 'Music', 'Photos', 'Calendar', 'Maps', 'Messages',
  'FaceTime', 'Reminders', 'Contacts', 'Books'];
const s = windowSession('text_scroll.json',
  JSON.stringify({ macos_permissions_setup_seen: true, block: BLOCKED }));

const seen = reader(s, WINDOW);

// What the port field and the blocklist show, as a person reads them; the insertion point may
// read as a bar.
const shown = async (left, top, right, bottom) => {
  const text = await seen(left, top, right, bottom);
  return [...text.matchAll(/OCR "([^"]*)"/g)].map((m) => m[1].replace(/[\s|\]]/g, ''));
};
const port = async () => (await shown(909, 387, 992, 410)).join('');
const blocklist = () => shown(266, 460, 993, 529);
// The blocklist's right edge, beside its text, where its scroller's knob is drawn.
const scroller = () => screenshotOf(s,
  `${WINDOW.x + 986},${WINDOW.y + 460},${WINDOW.x + 992},${WINDOW.y + 529}`);

test('the port field scrolls its text to keep the insertion point in sight', async () => {
  await until(() => seen(230, 0, 600, 50), (t) => /Overview/.test(t), 'the window shown');
  await s.server.playSceneStep(); // Settings
  await s.server.playSceneStep(); // the wheel, down to the server settings
  await until(port, (p) => p === '8765', 'the saved port');
  // Each step, and what the field shows after it: the end of 8765 and the 25 typed digits.
  const steps = [
    ['a click after the text, then 25 digits: their end shows', (p) => p.endsWith('9012345')],
    ['Left three times: the text stays where it is', (p) => p.endsWith('45')],
    ['Home: the start shows', (p) => p.startsWith('87651234')],
    ['End, then Delete three times: the new end shows', (p) => p.endsWith('789012')],
  ];
  for (const [what, ok] of steps) {
    await s.server.playSceneStep();
    await until(port, ok, what);
  }
});

test('the blocklist breaks a long name without a hyphen and scrolls with the wheel', async () => {
  const top = await until(blocklist, (lines) => lines.includes('Safari'), 'the first lines');
  // The long name takes two lines, its second starting where the first stops.
  assert.ok(!top.some((line) => line.endsWith('-')), top.join('/'));
  assert.equal(top[1], 'MoreLetters', top.join('/'));
  const knob = await scroller();
  await s.server.playSceneStep(); // the wheel, 3 lines down over the blocklist
  await until(blocklist, (lines) => lines[0] === 'Safari', 'the long name scrolled away');
  await s.server.playSceneStep(); // the wheel, to the end of the blocklist
  await until(blocklist, (lines) => lines.at(-1) === 'Books', 'the last name shown');
  // The scroller's knob has gone down with the text.
  assert.notEqual(await scroller(), knob);
});

test('a drag past either edge of the port field scrolls its line and selects up to there', async () => {
  await s.server.playSceneStep(); // Home, then from the first digit to far past the right edge
  await until(port, (p) => p.endsWith('789012'), 'the end shown');
  await s.server.playSceneStep(); // from after the last digit to far past the left edge
  await until(port, (p) => p.startsWith('87651234'), 'the start shown');
  await s.server.playSceneStep(); // 4321, over the whole text selected
  await until(port, (p) => p === '4321', 'the text replaced');
});
