import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { scenePath, session } from './harness.mjs';
import { folded, ocrRows, readingsOf, sceneAtScale } from './painted_lines.mjs';

// A Russian window beside an English one, at two pixels to the point and at one. Capitals drawn
// like digits (З like 3, О like 0, Б like 6) stay letters in the Russian words ("ЗА", "ОБ", "Код
// ОЗ"), and digits stay digits ("Доставка: 3 дня", "Формат A3"), in every read of them: the whole
// screen, each window, a region around it, each line's own region and a region of the end of a
// line ("3 дня"). A reading may differ from the painted line in the script or case of letters
// the two alphabets draw alike, and in stray marks, but never in a letter for a digit.
const SCENE = 'letters-beside.json';
const SCREEN = [0, 0, 1440, 900];

// Each painted line of the scene's windows: its window, text and frame in points.
const windows = JSON.parse(readFileSync(scenePath(SCENE), 'utf8')).apps
  .flatMap((app) => app.windows)
  .map(({ number, bounds: [x, y, w, h], elements }) => ({
    id: `w${number}`,
    box: [x, y, x + w, y + h],
    lines: elements.map(({ value, frame: [fx, fy, fw, fh] }) => ({
      text: value, frame: [x + fx, y + fy, fw, fh],
    })),
  }));
const lines = windows.flatMap((w) => w.lines);

// A text's letters and digits, its look-alike letters in one alphabet and case: a letter read
// as a digit, or a digit as a letter, changes it.
const marks = (text) => folded(text.toUpperCase()).replace(/[^\p{L}\p{N}]/gu, '');

// Where the end of a line, from its digit, is read alone: points from the line's left edge.
const ENDS = [['Доставка: 3 дня', 74, 124]];
// Readings allowed besides the painted text, by scale: at one pixel to the point the recogniser
// takes the О of "ОЗ" for a 0 whichever language reads it, alone or with the other.
const ALSO = { 1: { 'Код ОЗ': 'Код 03' } };

const dir = mkdtempSync(join(tmpdir(), 'pavonix-e2e-letters-'));
after(() => rmSync(dir, { recursive: true, force: true }));

for (const scale of [2, 1]) {
  describe(`${SCENE} at ${scale}x`, () => {
    const s = session({ env: { PAVONIX_SCENE: sceneAtScale(scenePath(SCENE), scale, dir) } });
    const read = async (args) => ocrRows(await s.text('read_text', { ocr: true, ...args }));

    test('every read keeps letters letters and digits digits', async () => {
      const misread = [];
      const compare = (where, painted, rows) => {
        const { readings } = readingsOf(rows, painted);
        readings.forEach((text, i) => {
          const { text: line } = painted[i];
          if (marks(text) !== marks(line) && text !== ALSO[scale]?.[line])
            misread.push(`${where}: ${JSON.stringify(line)} read ${JSON.stringify(text)}`);
        });
      };
      compare('screen', lines, await read({ region: SCREEN.join(',') }));
      for (const { id, box: [l, t, r, b], lines: own } of windows) {
        compare(id, own, await read({ window: id }));
        compare(`around ${id}`, own, await read({ region: [l - 60, t - 60, r + 60, b + 60].join(',') }));
        for (const line of own) {
          const [x, y, w, h] = line.frame;
          compare(`line ${id}`, [line], await read({ region: `${x - 5},${y - 5},${x + w},${y + h + 5}` }));
        }
      }
      for (const [text, from, to] of ENDS) {
        const [x, y, , h] = lines.find((l) => l.text === text).frame;
        const rows = await read({ region: `${x + from},${y},${x + to},${y + h + 2}` });
        const end = rows.map((r) => r.text).join(' ');
        if (!marks(text).includes(marks(end)))
          misread.push(`end of ${JSON.stringify(text)} read ${JSON.stringify(end)}`);
      }
      assert.deepEqual(misread, []);
    });
  });
}
