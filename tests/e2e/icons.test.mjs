import assert from 'node:assert/strict';
import { test } from 'node:test';

import { sceneSession } from './harness.mjs';

// A drawing app whose toolbar icons exist only in its pixels.
const s = sceneSession('icons.json');
const { text } = s;

const settingsRow = async () =>
  (await text('screen', { icons: true })).split('\n').find((row) => row.startsWith('  12.v4 '));

test('label_icons names a pixel icon for later maps, then forgets it', async () => {
  assert.equal(await settingsRow(), '  12.v4 icon "" [123,139,141,157]');

  assert.equal(
    await text('label_icons', { app: 'Painter', labels: { '12.v4': '  Settings ', '12.v9': 'x' } }),
    'Painter: 1 icon label(s) saved, 0 forgotten (1 known); skipped: 12.v9');
  assert.equal(await settingsRow(), '  12.v4 icon "Settings" [123,139,141,157]');

  assert.equal(
    await text('label_icons', { app: 'Painter', labels: { '12.v4': '' } }),
    'Painter: 0 icon label(s) saved, 1 forgotten (0 known)');
  assert.equal(await settingsRow(), '  12.v4 icon "" [123,139,141,157]');
});

// The settings icon's row, whatever its number: a 5-point mark beside the icon widens its box.
const settings = async () => {
  const rows = (await text('screen', { icons: true })).split('\n');
  const row = rows.find((r) => / icon ".*" \[123,139,(141|150),157\]$/.test(r));
  assert.ok(row, rows.join('\n'));
  const [, id, name, right] = row.match(/^ {2}(12\.v\d+) icon "(.*)" \[123,139,(\d+),157\]$/);
  return { id, name, box: right === '150' ? 'wide' : 'narrow' };
};

test('label_icons forgets and renames the shown name when a mark widens the box', async () => {
  const label = (id, name) => text('label_icons', { labels: { [id]: name } });
  let icon = await settings();
  assert.equal(icon.box, 'narrow');
  await label(icon.id, 'Settings');

  // A mark appears beside the icon: the map still names it.
  await s.server.playSceneStep();
  icon = await settings();
  assert.deepEqual([icon.box, icon.name], ['wide', 'Settings']);
  assert.equal(await label(icon.id, ''), 'Painter: 0 icon label(s) saved, 1 forgotten (0 known)');
  assert.equal((await settings()).name, '');
  await label(icon.id, 'Settings');
  assert.equal(await label(icon.id, 'Gear'),
    'Painter: 1 icon label(s) saved, 0 forgotten (1 known)');
  assert.equal((await settings()).name, 'Gear');

  // The mark goes away again: the picture taken beside it still names the icon.
  await s.server.playSceneStep();
  icon = await settings();
  assert.deepEqual([icon.box, icon.name], ['narrow', 'Gear']);
  assert.equal(await label(icon.id, 'Settings'),
    'Painter: 1 icon label(s) saved, 0 forgotten (1 known)');
  assert.equal((await settings()).name, 'Settings');
  assert.equal(await label(icon.id, ''), 'Painter: 0 icon label(s) saved, 1 forgotten (0 known)');
  assert.equal((await settings()).name, '');
});
