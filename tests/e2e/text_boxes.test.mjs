import assert from 'node:assert/strict';
import { test } from 'node:test';

import { reader, screenshotOf, until, WINDOW, windowSession } from './harness.mjs';
import { topRow, windowReads } from './window_reads.mjs';

// The Pavonix window opens at the start, its content's top-left at the global point (200, 112);
// the Notes window w201 lists 120 rows, longer than any box shows. The scene's script wheels
// down the Screen map, turns its automatic refresh off and wheels on, leaves the page and comes
// back, opens the Activity page and a call's details and wheels down them, then turns the
// wheel over the answer panel; the steps are played in the order of the tests below. The answer
// panel is captured with the screen, as overlay sharing is on.
const s = windowSession('text_boxes.json',
  JSON.stringify({ macos_permissions_setup_seen: true, share_overlays: true }));

const seen = reader(s, WINDOW);
const { lines, mapShowsWindow, mapTop, rebuilt, refreshed } = windowReads(seen);
const detailsTop = async () => topRow(await lines(254, 436, 1006, 495));

test('the Screen map keeps the row a person wheeled to across refreshes and rebuilds', async () => {
  await until(() => seen(230, 0, 600, 50), (t) => /Overview/.test(t), 'the window shown');
  await s.server.playSceneStep(); // Screen map, refreshing itself
  await until(mapShowsWindow, (shown) => shown, 'the map');
  await s.server.playSceneStep(); // the wheel, 30 lines down
  const top = await until(mapTop, (row) => row?.[1] > 10, 'the map wheeled down');
  // Scanned anew, every element has a new number; the same row stays at the top, and does
  // when a line comes above it too.
  let now = await refreshed(top);
  assert.equal(now[1], top[1]);
  await s.server.playSceneStep(); // a note above the rows
  now = await refreshed(await refreshed(now));
  assert.equal(now[1], top[1]);

  await s.server.playSceneStep(); // automatic refresh off
  await s.server.playSceneStep(); // the wheel, 20 lines further
  const further = await until(mapTop, (row) => row?.[1] > top[1], 'the map wheeled further');
  await rebuilt();
  assert.equal((await mapTop())?.[1], further[1]);

  await s.server.playSceneStep(); // Activity
  await s.server.playSceneStep(); // Screen map again: from the top
  await until(mapShowsWindow, (shown) => shown, 'the top');
});

test("a call's details keep the row a person wheeled to as calls come", async () => {
  await s.text('screen', { window: 'w201' });
  await s.server.playSceneStep(); // Activity, the screen call newest
  await s.server.playSceneStep(); // its row
  await until(() => seen(254, 436, 1006, 466), (t) => /screen\(/.test(t), 'the details');
  await s.server.playSceneStep(); // the wheel, 20 lines down
  const top = await until(detailsTop, (row) => row?.[1] > 5, 'the details wheeled down');
  await rebuilt();
  assert.deepEqual(await detailsTop(), top);
});

// The answer panel's text area (its top and bottom) and where its scroller's knob is drawn,
// beside a strip of its left margin where nothing is; in global points.
const strip = (x, top, bottom) => screenshotOf(s, `${x},${top},${x + 5},${bottom}`);
const answerText = (top, bottom) => s.text('read_text', {
  region: `972,${top},1416,${bottom}`, ocr: true });

test('a long answer scrolls to its last line with a knob drawn', async () => {
  const paragraphs = Array.from({ length: 23 }, (_, i) =>
    `Paragraph ${i + 1}. The quick brown fox jumps over the lazy dog while the answer goes on.`);
  paragraphs.push('The last paragraph, at the end of the answer.');
  await s.text('show_answer', { title: 'Long', text: paragraphs.join('\n') });
  const [top, bottom] = [190, 776];
  await until(() => answerText(top, top + 80), (t) => /quick brown fox/.test(t), 'the answer');
  assert.ok(await strip(1409, top, bottom) !== await strip(974, top, bottom), 'a knob drawn');
  await s.server.playSceneStep(); // the wheel, 100 lines down
  await until(() => answerText(bottom - 80, bottom), (t) => /end of the answer/.test(t),
    'the last line');
});

test('an answer that fits has no knob and stays under the wheel', async () => {
  await s.text('show_answer', { title: 'Short', text: 'One paragraph that fits.' });
  const [top, bottom] = [458, 506];
  await until(() => answerText(top, bottom), (t) => /One paragraph/.test(t), 'the answer');
  assert.ok(await strip(1409, top, bottom) === await strip(974, top, bottom), 'no knob drawn');
  await s.server.playSceneStep(); // the wheel, 3 lines down over it
  // The window built again after the wheel, in the program's turn, shows the wheel was handled.
  await rebuilt();
  assert.match(await answerText(top, bottom), /One paragraph that fits/);
});
