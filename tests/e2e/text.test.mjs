import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { sceneSession, scenePath } from './harness.mjs';

// Windows full of text in English and Russian: how one engine reads each whole, row by row of
// the screen map (scenes/NAME-ocr.txt), and the rows that reading it in parts side by side, as
// the cores allow, may read otherwise, each with its reason. Either window read whole takes
// longer than the capture's 6 s on a slow machine; in parts it answers.
const windows = [
  {
    // 104 lines: mailboxes, a message list, a message.
    scene: 'mail',
    otherwise: [
      // Among the marks of its part the full stop counts as a speck.
      ['  OCR "Friday 15:00 встреча с поставщиками в переговорной на втором этаже." [729,502,1222,515]',
        '  OCR "Friday 15:00 встреча с поставщиками в переговорной на втором этаже" [729,502,1218,515]'],
    ],
  },
  {
    // 75 lines: notebooks, a note, its comments and tasks. No band crosses the whole window
    // between its lines, so it is read in columns, each line after others than in the whole.
    scene: 'notes',
    otherwise: [
      // Read after an English line, "для" is taken for the English "ANA" there.
      ['  OCR "- Обновить документацию для администраторов." [208,216,551,229]',
        '  OCR "- Обновить документацию ANA администраторов." [208,216,551,229]'],
      // Among the marks of their part a full stop counts as a speck, or a speck as one.
      ['  OCR "Meeting on Thursday at 11:00, room 4B / встреча в четверг в 11:00" [209,292,654,305]',
        '  OCR "Meeting on Thursday at 11:00, room 4B / встреча в четверг в 11:00." [209,292,657,305]'],
      ['  OCR "Повестка: сроки выпуска, дежурства поддержки, бюджет на третий квартал." [209,322,749,335]',
        '  OCR "Повестка: сроки выпуска, дежурства поддержки, бюджет на третий квартал" [209,322,746,335]'],
      ['  OCR "Следующий шаг: отправить черновик Анне и забронировать зал на пятницу" [208,512,739,524]',
        '  OCR "Следующий шаг: отправить черновик Анне и забронировать зал на пятницу." [208,512,743,524]'],
    ],
  },
];

for (const { scene, otherwise } of windows) {
  describe(scene, () => {
    const s = sceneSession(`${scene}.json`);
    const whole = readFileSync(scenePath(`${scene}-ocr.txt`), 'utf8').trimEnd().split('\n');
    const inParts = new Map(otherwise);
    // Whether a read is cut into parts depends on the cores the server may run on, so two
    // reads are the same but for the rows that parts may read otherwise.
    const asWhole = new Map(otherwise.map(([row, other]) => [other, row]));
    const settled = (rows) => rows.map((row) => asWhole.get(row) ?? row);
    const textRows = async () =>
      (await s.text('screen', { ocr: true })).split('\n').filter((l) => l.startsWith('  OCR '));

    test('a window full of text reads as one engine reads it whole, the same every time', async () => {
      assert.ok(otherwise.every(([row]) => whole.includes(row)));
      const first = await textRows();
      assert.equal(first.length, whole.length, first.join('\n'));
      first.forEach((row, i) => assert.ok(row === whole[i] || row === inParts.get(whole[i]),
        `${row}\nagainst\n${whole[i]}`));
      assert.deepEqual(settled(await textRows()), settled(first));
    });
  });
}

// Eight painted lines, "r0 fox 0 dog" to "r7 fox 49 dog", 30 points apart at twice their size:
// each reads exactly in Latin letters and digits, and a region reads them as the whole window
// does, at every height.
describe('lines', () => {
  const s = sceneSession('lines.json');
  const lines = Array.from({ length: 8 }, (_, k) => `r${k} fox ${7 * k} dog`);
  const rows = async (args) => (await s.text('read_text', { ocr: true, ...args })).split('\n')
    .map((row) => row.match(/^ {2}OCR "(.*)" \[(-?\d+),(-?\d+),(-?\d+),(-?\d+)\]$/))
    .filter((m) => m && m[1].includes('fox'))
    .map((m) => ({ text: m[1], box: m.slice(2).map(Number) }));

  test('a region reads each line as the whole window reads it, at every height', async () => {
    const whole = await rows({ window: 'w501' });
    assert.deepEqual(whole.map((r) => r.text), lines);
    for (let n = 1; n <= 8; ++n) {
      const region = await rows({ region: `390,30,780,${30 + 30 * n}` });
      assert.deepEqual(region.map((r) => r.text), lines.slice(0, n), `${n} lines`);
      // A pixel is half a point here, and a box's edges are printed rounded to points.
      region.forEach((r, k) => r.box.forEach((edge, e) => assert.ok(
        Math.abs(edge - whole[k].box[e]) <= 1, `${n} lines: ${r.text} ${r.box} against ${whole[k].box}`)));
    }
  });

  test('a wait for text in a region finds it', async () => {
    for (const text of ['fox 14 dog', 'r6 fox 42']) {
      assert.equal(await s.text('wait', { text, ocr: true, region: '390,30,780,290' }),
        `Found "${text}" with OCR in w501`);
    }
  });
});

// Sixty such lines 16 points apart in two columns: Latin letters and digits read in Latin ones.
describe('dense lines', () => {
  const s = sceneSession('lines-dense.json');

  test('no Latin line comes back with a Cyrillic letter', async () => {
    const read = (await s.text('read_text', { window: 'w501', ocr: true })).split('\n')
      .filter((row) => row.includes('fox'));
    assert.equal(read.length, 60, read.join('\n'));
    assert.deepEqual(read.filter((row) => /[\u0400-\u04FF]/.test(row)), []);
  });
});

// Common Russian words, and short lines that mix them with English words, units, prices and
// names, painted 30 points apart at twice their size: each line reads exactly, in the script it
// is written in, though many of its words are made of letters both scripts draw alike.
describe('words', () => {
  const s = sceneSession('words.json');
  const rows = JSON.parse(readFileSync(scenePath('words.json'), 'utf8'))
    .apps[0].windows[0].elements.map((e) => ({ text: e.value, frame: e.frame }));
  // Its glyphs the same in both scripts, and a word in both languages: either reading is right.
  const either = new Map([['OK', 'ОК']]);

  const lines = (answer) => answer.split('\n')
    .map((row) => row.match(/^ {2}OCR "(.*)" \[(-?\d+),(-?\d+),-?\d+,-?\d+\]$/))
    .filter(Boolean)
    .map((m) => ({ text: m[1], x: Number(m[2]), y: Number(m[3]) }));
  const misread = (text, read) => {
    const got = read.map((r) => r.text).join(' | ');
    return got === text || got === either.get(text) ? [] : [`${text} read as ${got}`];
  };

  test('each line reads exactly in its own script', async () => {
    const read = lines(await s.text('screen', { ocr: true }));
    assert.deepEqual(rows.flatMap(({ text, frame: [x, y, w, h] }) => misread(text,
      read.filter((r) => r.x >= x && r.x < x + w && r.y >= y && r.y < y + h))), []);
  });

  // Read alone, a line starts the recogniser in the first language rather than in the one of
  // the line before.
  test('each line read alone as a region reads so too', async () => {
    const wrong = [];
    for (const { text, frame: [x, y, w, h] } of rows) {
      const region = `${x - 5},${y - 5},${x + w},${y + h + 5}`;
      wrong.push(...misread(text, lines(await s.text('read_text', { ocr: true, region }))));
    }
    assert.deepEqual(wrong, []);
  });

  test('a wait for a word finds it in its own script', async () => {
    for (const text of ['кг', 'руб', 'Курс', 'Срок', 'Anna']) {
      assert.equal(await s.text('wait', { text, ocr: true }), `Found "${text}" with OCR in w501`);
    }
  });
});
