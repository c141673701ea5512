import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { sceneSession, scenePath, session } from './harness.mjs';
import {
  folded, ocrRows, paintedLines, readingsOf, sceneAtScale,
} from './painted_lines.mjs';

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

  const misreadIn = (answer, lineRows) => {
    const read = lines(answer);
    return lineRows.flatMap(({ text, frame: [x, y, w, h] }) => misread(text,
      read.filter((r) => r.x >= x && r.x < x + w && r.y >= y && r.y < y + h)));
  };

  test('each line reads exactly in its own script', async () => {
    assert.deepEqual(misreadIn(await s.text('screen', { ocr: true }), rows), []);
  });

  // At one pixel to the point too, where the words of the two columns at one height are more
  // easily taken for one line ("Цена 990 руб." read as "Цена 990 руб;"). "OK" reads in small
  // letters there, as every build so far has read it.
  describe('at 1x', () => {
    const dir = mkdtempSync(join(tmpdir(), 'pavonix-e2e-words-'));
    after(() => rmSync(dir, { recursive: true, force: true }));
    const small = session({ env: { PAVONIX_SCENE: sceneAtScale(scenePath('words.json'), 1, dir) } });

    test('each line reads exactly in its own script', async () => {
      assert.deepEqual(misreadIn(await small.text('screen', { ocr: true }),
        rows.filter(({ text }) => text !== 'OK')), []);
    });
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

// Windows of English and of Russian, each line of a painted one, many of them words whose
// letters the two scripts draw alike ("OK", "5 MB", "Cc: Max, Tom"; "Мера", "Вес 300 кг"), at
// two pixels to the point and at one: such a word takes the script of the words around it, on
// its line and then in its window.
describe('look-alike words', () => {
  const dir = mkdtempSync(join(tmpdir(), 'pavonix-e2e-lookalike-'));
  after(() => rmSync(dir, { recursive: true, force: true }));
  const windows = [
    {
      scene: 'lookalike-en.json',
      title: 'Downloads',
      // Read exactly at either scale (at one pixel to the point some others are misread, such
      // as "A4" as "Aa", whatever their script).
      exact: ['OK', '5 MB', '12 KB', '10:30 AM', '4:15 PM', 'Tex', 'Box', 'Cc: Max, Tom',
        'To: Anna'],
      waits: ['Cc: Max, Tom', 'Tex'],
    },
    {
      scene: 'lookalike-ru.json',
      title: 'Документы',
      // Its Latin word is read again in Russian as "МР3З", a letter more: that is no reading of
      // it.
      exact: ['Мера', 'Вес 300 кг', 'Файл MP3 готов'],
      waits: ['Мера', 'Файл MP3 готов'],
    },
  ];
  for (const { scene, title, exact, waits } of windows) {
    for (const scale of [2, 1]) {
      describe(`${scene} at ${scale}x`, () => {
        const path = sceneAtScale(scenePath(scene), scale, dir);
        const s = session({ env: { PAVONIX_SCENE: path } });
        const lines = paintedLines(scenePath(scene));

        test('each line that reads its painted letters reads them in its own script, and only the title and the lines are read', async () => {
          const { readings, others } =
            readingsOf(ocrRows(await s.text('screen', { ocr: true })), lines);
          const wrong = lines.flatMap(({ text }, i) => (readings[i] !== text &&
            (folded(readings[i]) === folded(text) || exact.includes(text))
            ? [`${text} read as ${readings[i]}`] : []));
          assert.deepEqual(wrong, []);
          // Nothing for the title bar's buttons.
          assert.deepEqual(others.map((r) => r.text), [title]);
        });

        test('waits and queries find them', async () => {
          for (const text of waits) {
            assert.equal(await s.text('wait', { text, ocr: true, timeout: 5 }),
              `Found "${text}" with OCR in w501`);
          }
          const rows = ocrRows(await s.text('screen', { query: exact[0] }));
          assert.ok(rows.some((r) => r.text === exact[0]), JSON.stringify(rows));
        });
      });
    }
  }
});

// The rows of a reading of the whole screen that lie over a title bar's buttons: for each window
// of `windows` ([title, left, top]) they lie 8 to 20 points below its top, 14 to 66 from its
// left. Each title must be read.
function overTitleBarButtons(rows, windows) {
  return windows.flatMap(([title, x, y]) => {
    assert.ok(rows.some((r) => r.text === title), `${title}: ${JSON.stringify(rows)}`);
    return rows.filter(({ box: [left, top, right, bottom] }) =>
      left < x + 66 && right > x + 14 && top < y + 20 && bottom > y + 8);
  });
}

// The demo desktop's order form: its English dialog buttons read in Latin letters, and a wait
// for "OK" in that window finds it. No window's title bar gives a row for its buttons.
describe('dialog buttons and title bars', () => {
  const s = session();

  test('a wait for OK in the order form finds it', async () => {
    assert.equal(await s.text('wait', { text: 'OK', ocr: true, window: 'Order Form', timeout: 5 }),
      'Found "OK" with OCR in w102');
  });

  test('the whole screen reads every title and nothing over the title bars\' buttons', async () => {
    const rows = ocrRows(await s.text('read_text', { ocr: true, region: '0,0,1440,900' }));
    assert.deepEqual(
      overTitleBarButtons(rows, [['Notes.txt', 120, 80], ['Order Form', 880, 140]]), []);
  });

  // Two small light windows on the dark desktop, which then makes the most of the picture: the
  // recogniser reads them as white on black, and their buttons as the holes of letters.
  const dir = mkdtempSync(join(tmpdir(), 'pavonix-e2e-title-bars-'));
  after(() => rmSync(dir, { recursive: true, force: true }));
  for (const scale of [1, 2]) {
    describe(`on the dark desktop at ${scale}x`, () => {
      const dark = session({ env: { PAVONIX_SCENE: sceneAtScale(scenePath('steps.json'), scale, dir) } });

      test('the whole screen reads the windows\' titles and text and nothing over their buttons', async () => {
        const rows = ocrRows(await dark.text('read_text', { ocr: true, region: '0,0,1440,900' }));
        assert.deepEqual(
          overTitleBarButtons(rows, [['Compose', 100, 80], ['Calculator', 800, 150]]), []);
        assert.ok(rows.some((r) => r.text === 'draft'), JSON.stringify(rows));
      });
    });
  }
});
