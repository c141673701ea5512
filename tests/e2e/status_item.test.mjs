import assert from 'node:assert/strict';
import { test } from 'node:test';

import { callRunning, scenePath, session, until } from './harness.mjs';

const STOPPED = 'Pavonix was stopped by the user. Resume on the Pavonix activity panel.';

// Each step of this scene is the user's hand on the status item, its menu or its popover, in
// the order of the tests below.
const s = session({ env: { PAVONIX_SCENE: scenePath('status_item.json'), PAVONIX_LANG: 'en' } });

const status = async () => JSON.parse(await s.text('status'));

test("the status menu's Pause, chosen after a right click, ends a running wait", async () => {
  const waiting = s.client.callTool(
    { name: 'wait', arguments: { text: 'Nothing shows this', timeout: 60 } },
    undefined,
    { timeout: 120000 },
  );
  // The wait must have started before the click stops it.
  await callRunning(s);
  await s.server.playSceneStep(); // the menu pops up
  await s.server.playSceneStep(); // Pause
  const stopped = await waiting;
  assert.equal(stopped.isError, true);
  assert.deepEqual(stopped.content, [{ type: 'text', text: STOPPED }]);
  assert.equal(await s.refusal('windows'), STOPPED);
});

test("a left click opens the quick popover, whose Resume tile lets calls through again", async () => {
  await s.server.playSceneStep(); // the popover
  await s.server.playSceneStep(); // the third tile: Resume while paused
  const next = await until(() => s.call('windows'), (r) => !r.isError, 'calls stay refused');
  assert.match(next.content[0].text, /Shopping/);
});

test('a Control-click opens the menu too, and its Vision only makes the agent read-only', async () => {
  assert.equal((await status()).readonly, false);
  await s.server.playSceneStep(); // Control-click
  await s.server.playSceneStep(); // Vision only
  await until(status, (r) => r.readonly === true, 'read-only');
});
