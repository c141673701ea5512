import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  callRunning, reader, savedSettings, until, WINDOW, windowSession,
} from './harness.mjs';

const STOPPED = 'Pavonix was stopped by the user. Resume on the Pavonix activity panel.';

// The Pavonix window opens at the start, 1040 × 700 points centred on the 1440 × 900 display:
// its content's top-left is the global point (200, 112). Each step of the scene's script is
// the user's hand on it, played in the order of the tests below.
const s = windowSession('window.json');

// What text recognition reads in a part of the window: left, top, right and bottom in points
// from its top-left.
const seen = reader(s, WINDOW);

const settings = () => savedSettings(s);

// The sidebar's count of calls, as the window shows it.
async function requestsShown() {
  const footer = await seen(8, 650, 212, 690);
  const count = footer.match(/requests: (\d+)/);
  return count ? Number(count[1]) : -1;
}

test("the window's Pause ends a running wait and its Resume lets calls through again", async () => {
  // A click lands on what is on the screen when it is made.
  await until(() => seen(230, 0, 600, 50), (t) => /Overview/.test(t), 'the window shown');
  const waiting = s.client.callTool(
    { name: 'wait', arguments: { text: 'Nothing shows this', timeout: 60 } },
    undefined,
    { timeout: 120000 },
  );
  // The wait must have started before the click stops it.
  await callRunning(s);
  await s.server.playSceneStep();
  const stopped = await waiting;
  assert.equal(stopped.isError, true);
  assert.deepEqual(stopped.content, [{ type: 'text', text: STOPPED }]);
  assert.equal(await s.refusal('windows'), STOPPED);

  // The same spot now reads Resume.
  await s.server.playSceneStep();
  const next = await until(() => s.call('windows'), (r) => !r.isError, 'calls stay refused');
  assert.match(next.content[0].text, /Shopping/);
});

test('what captures show of the window follows navigation and calls', async () => {
  await until(requestsShown, (n) => n > 0, 'the count of calls');
  const before = await requestsShown();
  await s.call('windows');
  await until(requestsShown, (n) => n > before, 'a newer count of calls');

  await s.server.playSceneStep(); // Activity
  await until(() => seen(40, 0, 600, 50), (t) => /Activity/.test(t), 'the page title');
  // The newest call is the first row; clicked, its details name it with its arguments.
  await s.server.playSceneStep();
  await until(() => seen(248, 430, 1012, 500), (t) => /read_text\(/.test(t), 'the details');
});

test('the Settings page takes a switch and a pop-up choice', async () => {
  await s.server.playSceneStep(); // Settings
  await s.server.playSceneStep(); // the wheel, down to the behaviour and server settings
  await s.server.playSceneStep(); // the switch "Start minimised to the menu bar"
  await until(settings, (j) => j.start_hidden === true, 'start_hidden');
  await s.server.playSceneStep(); // the language pop-up
  await s.server.playSceneStep(); // English
  await until(settings, (j) => j.language === 'en', 'language');
});

test("a copy button puts the address on the pasteboard, from where it pastes into a field", async () => {
  const before = settings();
  await s.server.playSceneStep(); // Connection
  await s.server.playSceneStep(); // the address button copies it
  await s.server.playSceneStep(); // Settings, at its top again
  await s.server.playSceneStep(); // the wheel
  await s.server.playSceneStep(); // the port field: Delete five times, then 8899
  await s.server.playSceneStep(); // the blocked-apps list: Command+V
  await s.server.playSceneStep(); // Save
  const saved = await until(settings, (j) => j.port === 8899, 'port');
  assert.notEqual(before.port, 8899);
  assert.deepEqual(saved.block, [s.server.url.href]);
});
