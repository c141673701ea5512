import assert from 'node:assert/strict';
import { test } from 'node:test';

import { screenshotOf, until, windowSession } from './harness.mjs';

// The program runs with its window open on a 1440 × 900 display: 1040 × 700 points of content
// whose top-left is the global point (200, 112), under a title bar from y 84 with its close
// button around (220, 98), its miniaturize button around (240, 98) and its zoom button around
// (260, 98); the status item is drawn around (1416, 12). Each step of the scene's script is the
// user's hand on a point read off a screenshot, in the order of the tests below.
const s = windowSession('title_bar.json');

// What text recognition reads on the screen between left, top, right and bottom.
const seen = (left, top, right, bottom) =>
  s.text('read_text', { region: `${left},${top},${right},${bottom}`, ocr: true });
// A part of the screen as the screenshot's JPEG bytes.
const shot = (region) => screenshotOf(s, region);
// The window's line of the window list, or undefined while it is not on the screen.
const listed = async () =>
  (await s.text('windows')).split('\n').find((line) => line.includes('"Pavonix"'));

test("the title bar shows the window's title, and a drag of the lower-right corner resizes it down to its minimum", async () => {
  await until(() => seen(200, 84, 1240, 112), (t) => t.includes('"Pavonix"'), 'the title');
  assert.match(await listed(), /\[200,84,1240,812\]$/);
  await s.server.playSceneStep(); // from the corner far up and left
  await until(listed, (line) => /\[200,84,1060,672\]$/.test(line), 'the 860 × 560 content');
  // The page is laid out again for the new size: the footer moved up with the bottom edge.
  await until(() => seen(200, 600, 420, 672), (t) => t.includes('requests'), 'the footer');
});

test('the miniaturize button takes the window off the screen; the status menu brings it back', async () => {
  await s.server.playSceneStep(); // the yellow button
  await until(listed, (line) => line === undefined, 'the window stays');
  await s.server.playSceneStep(); // the status item's menu
  // A click lands on what is on the screen when it is made: the menu, once it shows.
  await until(() => seen(1190, 24, 1440, 190), (t) => t.includes('Open window'), 'the status menu');
  await s.server.playSceneStep(); // Open window
  await until(listed, (line) => line !== undefined, 'the window stays away');
});

test('a drag of the title bar moves the window, but never up over the menu bar', async () => {
  await s.server.playSceneStep(); // from the title bar 50 right and 202 down
  await until(listed, (line) => /\[250,286,1110,874\]$/.test(line), 'the window moved');
  await s.server.playSceneStep(); // from there up to the top of the screen
  await until(listed, (line) => /\[250,24,1110,612\]$/.test(line), 'the window under the menu bar');
  await until(() => seen(250, 24, 1110, 52), (t) => t.includes('"Pavonix"'), 'the title moved');
});

test('the green button zooms the window to the visible screen and back', async () => {
  await s.server.playSceneStep(); // the zoom button, now around (310, 38)
  await until(listed, (line) => /\[0,24,1440,900\]$/.test(line), 'the zoomed window');
  // The page is laid out again for the new size: the footer moved down with the bottom edge.
  await until(() => seen(0, 840, 220, 900), (t) => t.includes('requests'), 'the footer');
  await s.server.playSceneStep(); // the zoom button, now around (60, 38)
  await until(listed, (line) => /\[250,24,1110,612\]$/.test(line), 'the frame before');
});

test('the title bar greys while another app is in front, and a click on it brings the window back', async () => {
  const bar = '250,24,1110,52';
  const key = await shot(bar);
  // The window list names the front window first.
  const front = async () => (await s.text('windows')).split('\n')[0];
  await s.server.playSceneStep(); // the other app's window
  await until(front, (line) => line.includes('"Shopping"'), 'Notes in front');
  await until(() => shot(bar), (now) => now !== key, 'the title bar in colour');
  await s.server.playSceneStep(); // the title bar
  await until(front, (line) => line.includes('"Pavonix"'), 'Pavonix in front');
  await until(() => shot(bar), (now) => now === key, 'the title bar grey');
});

test('the close button hides the window and the program serves on', async () => {
  await s.server.playSceneStep(); // the red button, now around (270, 38)
  await until(listed, (line) => line === undefined, 'the window stays');
  assert.equal(JSON.parse(await s.text('status')).ok, true);
});
