import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { scenePath, session } from './harness.mjs';
import { ocrRows, sceneAtScale } from './painted_lines.mjs';

// An English "Save changes?" dialog with "Cancel" and "OK", Russian "Сохранить изменения?"
// dialogs with "Отмена" and "ОК", and a Russian document: the dialogs side by side above the
// document, and the English dialog over the document with a Russian dialog beside, at two pixels
// to the point and at one. Each window's words read as the window's own read reads them,
// whatever part of the screen is read: a read of any region that holds a window gives every row
// of it that the screen shows as its own read gives it, a region inside a window reads what the
// window reads there, and waits find it.
const SCREEN = [0, 0, 1440, 900];
// How far two reads of one row may place its edges apart, in points.
const SLACK = 2;

// The windows of the `windows` tool's answer, front to back: id and [left, top, right, bottom].
const windowsOf = (answer) => answer.split('\n')
  .map((line) => line.match(/^(w\d+) .* \[(-?\d+),(-?\d+),(-?\d+),(-?\d+)\]$/))
  .filter(Boolean)
  .map((m) => ({ id: m[1], box: m.slice(2).map(Number) }));

const meets = ([l, t, r, b], [L, T, R, B]) => l < R && L < r && t < B && T < b;
const near = (a, b) => a.text === b.text && a.box.every((edge, e) => Math.abs(edge - b.box[e]) <= SLACK);
// `box` with `margin` points around it, within the screen.
const grown = ([l, t, r, b], margin) => [Math.max(l - margin, SCREEN[0]), Math.max(t - margin, SCREEN[1]),
  Math.min(r + margin, SCREEN[2]), Math.min(b + margin, SCREEN[3])];

// The region of each dialog's OK button, 10 points around its frame.
const buttons = (scene) => JSON.parse(readFileSync(scenePath(scene), 'utf8')).apps
  .flatMap((app) => app.windows)
  .flatMap(({ number, bounds: [x, y], elements }) => elements
    .filter((e) => e.name === `ok${number}`)
    .map(({ frame: [fx, fy, fw, fh] }) => ({
      id: `w${number}`, region: [x + fx - 10, y + fy - 10, x + fx + fw + 10, y + fy + fh + 10],
    })));

describe('windows read apart and together', () => {
  const dir = mkdtempSync(join(tmpdir(), 'pavonix-e2e-text-windows-'));
  after(() => rmSync(dir, { recursive: true, force: true }));

  for (const scene of ['dialogs-beside.json', 'dialog-over-document.json']) {
    for (const scale of [2, 1]) {
      describe(`${scene} at ${scale}x`, () => {
        const s = session({ env: { PAVONIX_SCENE: sceneAtScale(scenePath(scene), scale, dir) } });
        const read = async (args) => ocrRows(await s.text('read_text', { ocr: true, ...args }));

        test('a read of any region that holds a window gives each row of its own read that shows', async () => {
          const windows = windowsOf(await s.text('windows'));
          const whole = await read({ region: SCREEN.join(',') });
          const missing = [];
          for (const [i, { id, box }] of windows.entries()) {
            const own = await read({ window: id });
            assert.ok(own.length > 0, id);
            // A row that a window in front covers shows only in part.
            const shown = own.filter((row) => windows.slice(0, i).every((front) => !meets(row.box, front.box)));
            for (const [region, rows] of [[SCREEN, whole],
              ...await Promise.all([100, 60].map(async (margin) => {
                const around = grown(box, margin);
                return [around, await read({ region: around.join(',') })];
              }))]) {
              missing.push(...shown.filter((row) => !rows.some((r) => near(r, row)))
                .map((row) => `${id} ${JSON.stringify(row)} in ${region}: ${JSON.stringify(rows)}`));
            }
          }
          assert.deepEqual(missing, []);
        });

        test("a button's region reads as its window does, and waits find what the windows read", async () => {
          const own = new Map();
          for (const { id, region } of buttons(scene)) {
            if (!own.has(id)) own.set(id, await read({ window: id }));
            const inside = own.get(id).filter(({ box: [l, t, r, b] }) =>
              l >= region[0] && t >= region[1] && r <= region[2] && b <= region[3]);
            // Its words; the button's border beside them may read as a bar.
            const words = (await read({ region: region.join(',') }))
              .filter((row) => /[\p{L}\p{N}]/u.test(row.text));
            assert.equal(words.length, inside.length, `${id} ${region}: ${JSON.stringify(words)}`);
            words.forEach((row, k) => assert.ok(near(row, inside[k]),
              `${id} ${region}: ${JSON.stringify(row)} against ${JSON.stringify(inside[k])}`));
          }
          // The English dialog's button and the document's paper size, in Latin letters and digits.
          assert.ok(own.get('w601').some((row) => row.text === 'OK'), JSON.stringify(own.get('w601')));
          assert.ok((await read({ window: 'w603' })).some((row) => row.text === 'Формат A3'));
          const [english] = buttons(scene);
          for (const [text, window, region] of [['OK', 'w601', english.region.join(',')],
            ['Формат A3', 'w603', undefined]]) {
            assert.equal(await s.text('wait', { text, ocr: true, window, region, timeout: 5 }),
              `Found "${text}" with OCR in ${window}`);
          }
        });
      });
    }
  }
});
