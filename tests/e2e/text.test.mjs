import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { sceneSession, scenePath } from './harness.mjs';

const s = sceneSession('mail.json');

// How a mail window of 104 lines (mailboxes, a message list, a message in English and
// Russian) reads, row by row of the screen map.
const expected = readFileSync(scenePath('mail-ocr.txt'), 'utf8').trimEnd().split('\n');

const textRows = async () =>
  (await s.text('screen', { ocr: true })).split('\n').filter((l) => l.startsWith('  OCR '));

test('a window full of text reads line by line, the same on every reading', async () => {
  const first = await textRows();
  assert.deepEqual(first, expected);
  assert.deepEqual(await textRows(), first);
});
