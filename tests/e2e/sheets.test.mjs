import assert from 'node:assert/strict';
import { test } from 'node:test';

import { reader, savedSettings, until, WINDOW, windowSession } from './harness.mjs';

const STOPPED = 'Pavonix was stopped by the user. Resume on the Pavonix activity panel.';

// The Pavonix window opens at the start, its content's top-left at the global point (200, 112),
// without Accessibility and before the first-run sheet was ever answered: the sheet hangs over
// it. Each step of the scene's script is the user's hand on the window or its sheets, played in
// the order of the tests below.
const s = windowSession('sheets.json', '{}');

const seen = reader(s, WINDOW);

const settings = () => savedSettings(s);
const sheet = () => seen(290, 0, 750, 170);
const title = () => seen(230, 0, 600, 50);

test('the first-run sheet keeps the window behind it from clicks and answers Return', async () => {
  await until(sheet, (t) => /macOS permissions/.test(t) && /Accessibility/.test(t), 'the sheet');
  // The whole window as the user sees it: the sheet's words, and the page dimmed behind it.
  const whole = await seen(0, -28, 1040, 700);
  assert.match(whole, /"Accessibility" \[530,/);
  assert.match(whole, /Recent agent actions/);
  // A click on the Overview's Pause behind the sheet, then Return: Request permissions.
  await s.server.playSceneStep();
  await until(title, (t) => /Settings/.test(t), 'the Settings page');
  assert.equal(settings().macos_permissions_setup_seen, true);
  assert.doesNotMatch(await sheet(), /restart Pavonix/);
  // The click behind did not pause the agent: its calls go on.
  await s.text('windows');
});

test("the reset sheet's Cancel is Escape, and its drawn Reset permissions button answers it", async () => {
  const question = /Reset all macOS permissions for Pavonix\?/;
  await s.server.playSceneStep(); // Reset permissions on the Settings page
  await until(sheet, (t) => question.test(t), 'the reset sheet');
  // A click on the sidebar's Activity behind it, then Escape.
  await s.server.playSceneStep();
  await until(sheet, (t) => !question.test(t), 'the sheet gone');
  assert.match(await title(), /Settings/);

  await s.server.playSceneStep(); // the sheet again
  await until(sheet, (t) => question.test(t), 'the reset sheet again');
  // Its own Reset permissions: the agent stops, and the reset fails outside an app bundle.
  await s.server.playSceneStep();
  await until(() => s.call('windows'), (r) => r.isError && r.content[0].text === STOPPED, 'stopped');
  assert.match(s.server.stderr(), /Pavonix: could not reset macOS permissions: Launch Pavonix as a macOS app/);
});
