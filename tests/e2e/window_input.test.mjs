import assert from 'node:assert/strict';
import { test } from 'node:test';

import { reader, savedSettings, until, WINDOW, windowSession } from './harness.mjs';

// The Pavonix window opens at the start, its content's top-left at the global point (200, 112).
// Each step of the scene's script is the user's hand on it, played in the order of the tests
// below.
const s = windowSession('window_input.json');

const seen = reader(s, WINDOW);

const settings = () => savedSettings(s);

test('the port field shows each key as it is typed, before Save', async () => {
  // The digits the port field shows inside its focus ring, as a person reads them.
  const port = async () => {
    const text = await seen(909, 535, 993, 559);
    return (text.match(/OCR "([^"]*)"/) ?? [])[1]?.replace(/\s/g, '') ?? '';
  };
  await until(() => seen(230, 0, 600, 50), (t) => /Overview/.test(t), 'the window shown');
  await s.server.playSceneStep(); // Settings
  await s.server.playSceneStep(); // the wheel, down to the server settings
  await until(port, (p) => p === '8765', 'the saved port');
  await s.server.playSceneStep(); // a click into the field, then Delete twice
  await until(port, (p) => p === '87', 'the port after Delete');
  await s.server.playSceneStep(); // 12
  await until(port, (p) => p === '8712', 'the typed digits');
  await s.server.playSceneStep(); // Command+A, then Delete
  await until(port, (p) => p === '', 'the selection deleted');
  await s.server.playSceneStep(); // 9123
  await until(port, (p) => p === '9123', 'the new port');
  assert.equal(settings().port, undefined);
  await s.server.playSceneStep(); // Save
  await until(settings, (j) => j.port === 9123, 'the saved port');
});

test("the sidebar's count of calls follows the calls on the Connection page too", async () => {
  await s.server.playSceneStep(); // Connection
  await until(() => seen(230, 0, 600, 50), (t) => /Connection/.test(t), 'the Connection page');
  const shown = async () => {
    const count = (await seen(8, 650, 212, 690)).match(/requests: (\d+)/);
    return count ? Number(count[1]) : -1;
  };
  const before = await until(shown, (n) => n > 0, 'the count of calls');
  await s.call('windows');
  await until(shown, (n) => n > before, 'a newer count of calls');
});

test("the Screen map's pop-up keeps the choice made while the page refreshed", async () => {
  // The counts over the map box, and the map itself.
  const counts = () => seen(630, 45, 1020, 78);
  const map = () => seen(248, 115, 1020, 400);
  await s.server.playSceneStep(); // Screen map
  await until(map, (t) => /Shopping list/.test(t), 'the front window mapped');
  const before = await counts();
  await s.server.playSceneStep(); // the window pop-up opens its menu
  // The front window changes its text, and the page is rebuilt under the open menu.
  await s.server.playSceneStep();
  await until(counts, (t) => /characters/.test(t) && t !== before, 'the page rebuilt');
  await s.server.playSceneStep(); // Orders
  await until(map, (t) => /Pick a fruit/.test(t), 'the chosen window mapped');
});
