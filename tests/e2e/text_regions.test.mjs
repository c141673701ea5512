import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { scenePath, session } from './harness.mjs';
import { ocrRows, sceneAtScale } from './painted_lines.mjs';

// An English window and a Russian one side by side, each with lines of prose, rows that hold a
// short look-alike word alone ("10:30 AM", "12 KB", "Кот", "Танк Т-34") and a Cancel and an OK
// button, at two pixels to the point and at one. A region that holds one row or one control reads
// it as the window's own read does, before the window is read whole and after, whatever its
// margin: the words of a row whose script the window's other words settle in their script, and a
// button's border never a letter.
const SCENE = 'regions-beside.json';
// How far two reads of one row may place its edges apart, in points.
const SLACK = 2;
// Margins around a row or a control, in points: none, a little, and one that takes in the
// border of a button around its title.
const MARGINS = [0, 2, 10];

const near = (a, b) => a.text === b.text && a.box.every((edge, e) => Math.abs(edge - b.box[e]) <= SLACK);
const inside = (rows, [l, t, r, b]) =>
  rows.filter(({ box }) => box[0] >= l && box[1] >= t && box[2] <= r && box[3] <= b);

// Each window's regions: every element's frame with each margin, and a band across its two
// buttons.
const regions = () => JSON.parse(readFileSync(scenePath(SCENE), 'utf8')).apps
  .flatMap((app) => app.windows)
  .flatMap(({ number, bounds: [x, y], elements }) => {
    const at = ({ frame: [fx, fy, fw, fh] }, m) => [x + fx - m, y + fy - m, x + fx + fw + m, y + fy + fh + m];
    const buttons = elements.filter((e) => e.kind === 'button');
    const [first, last] = [at(buttons[0], 0), at(buttons.at(-1), 0)];
    return [
      ...elements.flatMap((e) => MARGINS.map((m) => ({ id: `w${number}`, what: e.value ?? e.title, region: at(e, m) }))),
      { id: `w${number}`, what: 'the buttons', region: [first[0] - 6, first[1], last[2] + 6, last[3]] },
    ];
  });

describe('regions of a window read as the window does', () => {
  const dir = mkdtempSync(join(tmpdir(), 'pavonix-e2e-text-regions-'));
  after(() => rmSync(dir, { recursive: true, force: true }));

  for (const scale of [2, 1]) {
    describe(`at ${scale}x`, () => {
      const s = session({ env: { PAVONIX_SCENE: sceneAtScale(scenePath(SCENE), scale, dir) } });
      const read = async (args) => ocrRows(await s.text('read_text', { ocr: true, ...args }));

      test('a region of one row or one control reads its rows as the window reads them', async () => {
        // Each region read before its window is read whole, and again after.
        const before = [];
        for (const r of regions()) before.push(await read({ region: r.region.join(',') }));
        const own = new Map();
        for (const { id } of regions()) if (!own.has(id)) own.set(id, await read({ window: id }));
        assert.ok(own.get('w701').some((row) => row.text === '10:30 AM'), JSON.stringify(own.get('w701')));
        assert.ok(own.get('w701').some((row) => row.text === 'OK'), JSON.stringify(own.get('w701')));
        const wrong = [];
        for (const [k, r] of regions().entries()) {
          const expected = inside(own.get(r.id), r.region);
          assert.ok(expected.length > 0, `${r.id} ${r.what}`);
          for (const [when, rows] of [['before', before[k]], ['after', await read({ region: r.region.join(',') })]]) {
            if (rows.length !== expected.length || !rows.every((row, i) => near(row, expected[i])))
              wrong.push(`${r.id} ${r.what} ${r.region} ${when}: ${JSON.stringify(rows)} against ${JSON.stringify(expected)}`);
          }
        }
        assert.deepEqual(wrong, []);
      });
    });
  }
});
