import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { scenePath, session } from './harness.mjs';
import { ocrRows, paintedLines, sceneAtScale } from './painted_lines.mjs';

// Words made of letters that Latin, Cyrillic and Greek draw alike, each alone on its line in an
// English and in a Russian window, at two pixels to the point and at one. The reader settles
// such letters in one alphabet or the other (read alone in a region, with no words around them,
// often the wrong one: "TOP" as Cyrillic "ТОР", "Сом" as Latin "Com") and may drop the space
// between two words ("Вес 3 кг" as "Bec3kr"); an agent types what it sees, and finds each word
// all the same. Shapes that one alphabet draws alike ("rn" and "m") stay apart, and a word that
// is not painted is not found.
const windows = [
  {
    scene: 'twins-en.json',
    words: ['TOP', 'MAX 5', '3 PM', 'ABC-123', 'ATM', 'TCP', 'Cape'],
    // Painted, and an agent's text that is only a shape of it in its own alphabet.
    kept: [['Modem', 'Modern']],
    absent: 'Printer',
  },
  {
    scene: 'twins-ru.json',
    words: ['Тариф MAX', 'Модель X7', 'Вес 3 кг', 'ТОК', 'СТО', 'Сом'],
    kept: [],
    absent: 'Сок',
  },
];

const dir = mkdtempSync(join(tmpdir(), 'pavonix-e2e-twins-'));
after(() => rmSync(dir, { recursive: true, force: true }));

for (const { scene, words, kept, absent } of windows) {
  for (const scale of [2, 1]) {
    describe(`${scene} at ${scale}x`, () => {
      const s = session({ env: { PAVONIX_SCENE: sceneAtScale(scenePath(scene), scale, dir) } });
      const lines = paintedLines(scenePath(scene));
      const frameOf = (text) => lines.find((l) => l.text === text).frame;
      // The line's own region, a little wider than its frame.
      const regionOf = (text) => {
        const [x, y, w, h] = frameOf(text);
        return `${x - 5},${y - 5},${x + w},${y + h + 5}`;
      };
      // One reading: the scene does not change.
      const wait = (text, where = {}) => s.text('wait', { text, ocr: true, timeout: 0, ...where });
      const found = (text) => `Found ${JSON.stringify(text)} with OCR in w501`;
      const TIMEOUT = 'TIMEOUT: OCR condition did not occur in w501 within 0.00 s';

      test('a wait finds each word in its own region and in the whole window', async () => {
        const missed = [];
        for (const text of words) {
          for (const where of [{ region: regionOf(text) }, {}]) {
            const answer = await wait(text, where);
            if (answer !== found(text)) missed.push(`${text} ${JSON.stringify(where)}: ${answer}`);
          }
        }
        assert.deepEqual(missed, []);
      });

      test('the map\'s query gives each word\'s line', async () => {
        for (const text of words) {
          const rows = ocrRows(await s.text('screen', { query: text }));
          const [x, y] = frameOf(text);
          assert.equal(rows.length, 1, `${text}: ${JSON.stringify(rows)}`);
          const [left, top] = rows[0].box;
          assert.ok(Math.abs(left - x) <= 5 && Math.abs(top - y) <= 5,
            `${text}: ${JSON.stringify(rows)}`);
        }
        assert.deepEqual(ocrRows(await s.text('screen', { query: absent })), []);
      });

      test('a batch that acts confirms by a word in its region', async () => {
        const [text] = words;
        const [x, y] = frameOf(text);
        const answer = await s.text('do', {
          observe: false,
          steps: [{ click: { x: x + 5, y: y + 10 } }],
          wait_for: { text, ocr: true, region: regionOf(text), timeout: 0 },
        });
        assert.equal(answer.split('\n')[2], `2. wait: ${found(text)}`, answer);
      });

      test('a word that is not painted, nor a twin of one, is not found', async () => {
        for (const [painted, other] of kept) {
          assert.equal(await wait(painted, { region: regionOf(painted) }), found(painted));
          assert.equal(await wait(other, { region: regionOf(painted) }), TIMEOUT);
          assert.equal(await wait(other), TIMEOUT);
        }
        assert.equal(await wait(absent), TIMEOUT);
      });
    });
  }
}
