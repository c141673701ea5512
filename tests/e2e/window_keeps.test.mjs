import assert from 'node:assert/strict';
import { test } from 'node:test';

import { reader, savedSettings, until, WINDOW, windowSession } from './harness.mjs';
import { windowReads } from './window_reads.mjs';

// The Pavonix window opens at the start, its content's top-left at the global point (200, 112);
// the Notes window w201 lists 120 rows, and rows 11 to 30 can be hidden. The scene's script
// wheels the Activity list to its end; drags over four rows of the Screen map, which refreshes
// itself, copies them and pastes them into the Settings page's blocklist, which it saves; then
// wheels the Screen map down and hides rows from above its top row to below it. The steps are
// played in the order of the tests below; every read of the window is an agent's call, which
// rebuilds the page.
const s = windowSession('window_keeps.json');

const seen = reader(s, WINDOW);
const { mapShowsWindow, mapTop, rebuilt, refreshed } = windowReads(seen);

test('a scrolled Activity list keeps the row at its top where it is as calls come', async () => {
  // The oldest call but the harness's own, read at the end of the list, and more calls than the
  // list shows at once.
  await s.text('clear_highlight');
  for (let call = 0; call < 15; ++call) await s.text('windows');
  await until(() => seen(230, 0, 600, 50), (t) => /Overview/.test(t), 'the window shown');
  await s.server.playSceneStep(); // Activity
  await s.server.playSceneStep(); // the wheel, to the end of the list
  const oldest = async () =>
    Number((await seen(254, 56, 1006, 412)).match(/OCR "Clears the[^"]*" \[\d+,(\d+),/)?.[1]);
  const top = await until(oldest, Number.isFinite, 'the oldest calls');
  await rebuilt();
  assert.equal(await oldest(), top);
});

test('a selection in the Screen map lives through its refreshes and calls, and Cmd+C copies it', async () => {
  await s.server.playSceneStep(); // Screen map, refreshing itself
  await until(mapShowsWindow, (shown) => shown, 'the map');
  await s.server.playSceneStep(); // the wheel, 30 lines down
  const top = await until(mapTop, (row) => row?.[1] > 10, 'the map wheeled down');
  // From the start of the fifth line shown to the start of the ninth.
  await s.server.playSceneStep();
  // Scanned anew twice, every element numbered anew each time.
  await refreshed(await refreshed(top));
  await s.server.playSceneStep(); // Cmd+C
  // Settings, the wheel down to the blocklist, Cmd+A and Cmd+V in it, Save.
  for (let step = 0; step < 4; ++step) await s.server.playSceneStep();
  const block = await until(() => savedSettings(s).block, (b) => b?.length > 0, 'the rows saved');
  assert.deepEqual(block.map((line) => Number(line.match(/"Row (\d+) of the long list"/)?.[1])),
    [4, 5, 6, 7].map((below) => top[1] + below));
});

test('when the row at the top of the Screen map goes, the first row after it that is left takes its place', async () => {
  await s.server.playSceneStep(); // Screen map again, from the top
  await until(mapShowsWindow, (shown) => shown, 'the top');
  await s.server.playSceneStep(); // the wheel, 30 lines down
  const top = await until(mapTop, (row) => row?.[1] > 10, 'the map wheeled down');
  assert.ok(top[1] > 15 && top[1] < 30, `row ${top[1]} at the top`);
  await s.server.playSceneStep(); // rows 11 to 30 hidden
  const now = await until(mapTop, (row) => row !== undefined && row[1] !== top[1], 'rows gone');
  assert.equal(now[1], 31);
});
