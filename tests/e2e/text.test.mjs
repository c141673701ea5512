import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { sceneSession, scenePath } from './harness.mjs';

// Windows full of text in English and Russian: how one engine reads each whole, row by row of
// the screen map (scenes/NAME-ocr.txt), and the rows that reading it in parts side by side
// reads otherwise, each with its reason.
const windows = [
  {
    // 104 lines: mailboxes, a message list, a message.
    scene: 'mail',
    otherwise: [
      // The whole window comes to this line from a Russian one of the message list.
      ['  OCR "- Ме shipped version 2.4 with the new settings page and faster search." [729,268,1188,280]',
        '  OCR "- We shipped version 2.4 with the new settings page and faster search." [729,268,1188,280]'],
    ],
  },
  {
    // 75 lines: notebooks, a note, its comments and tasks.
    scene: 'notes',
    otherwise: [
      // The whole window comes to these lines from Russian ones of the other column.
      ['  OCR "- Обновить документацию для администраторов." [208,216,551,229]',
        '  OCR "- Обновить документацию ANA администраторов." [208,216,551,229]'],
      ['  OCR "[х] Собрать первую сборку" [909,408,1093,421]',
        '  OCR "[x] Собрать первую сборку" [909,408,1093,421]'],
      // Among the marks of the whole window its full stop counts as a speck.
      ['  OCR "Повестка: сроки выпуска, дежурства поддержки, бюджет на третий квартал" [209,322,746,335]',
        '  OCR "Повестка: сроки выпуска, дежурства поддержки, бюджет на третий квартал." [209,322,749,335]'],
    ],
  },
];

for (const { scene, otherwise } of windows) {
  describe(scene, () => {
    const s = sceneSession(`${scene}.json`);
    const whole = readFileSync(scenePath(`${scene}-ocr.txt`), 'utf8').trimEnd().split('\n');
    const inParts = new Map(otherwise);
    const textRows = async () =>
      (await s.text('screen', { ocr: true })).split('\n').filter((l) => l.startsWith('  OCR '));

    test('a window full of text reads as one engine reads it whole, the same every time', async () => {
      assert.ok(otherwise.every(([row]) => whole.includes(row)));
      const first = await textRows();
      assert.deepEqual(first, whole.map((row) => inParts.get(row) ?? row));
      assert.deepEqual(await textRows(), first);
    });
  });
}
