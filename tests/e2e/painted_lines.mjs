// Scenes of painted lines of text, and what text recognition reads of them: shared by the
// end-to-end tests and bench/run-lookalikes.
import { readFileSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';

// The scene file `path` with every display at `scale` pixels to the point, written into the
// folder `dir`; its path.
export function sceneAtScale(path, scale, dir) {
  const scene = JSON.parse(readFileSync(path, 'utf8'));
  for (const display of scene.displays) display.scale = scale;
  const copy = join(dir, `${basename(path, '.json')}@${scale}x.json`);
  writeFileSync(copy, JSON.stringify(scene));
  return copy;
}

// The painted lines of the first window of a scene file: their text and frame in the screen's
// points.
export function paintedLines(path) {
  const window = JSON.parse(readFileSync(path, 'utf8')).apps[0].windows[0];
  const [wx, wy] = window.bounds;
  return window.elements.map((e) => ({
    text: e.value,
    frame: [wx + e.frame[0], wy + e.frame[1], e.frame[2], e.frame[3]],
  }));
}

// A debug-quoted text without its escapes (those JSON shares; others stay as printed).
const unquoted = (quoted) => {
  try {
    return JSON.parse(`"${quoted}"`);
  } catch {
    return quoted;
  }
};

// The recognised rows of an answer: text and box [left, top, right, bottom] in points.
export const ocrRows = (answer) => answer.split('\n')
  .map((row) => row.match(/^ {2}OCR "(.*)" \[(-?\d+),(-?\d+),(-?\d+),(-?\d+)\]$/))
  .filter(Boolean)
  .map((m) => ({ text: unquoted(m[1]), box: m.slice(2).map(Number) }));

// How far (points) a row's top-left may lie above or left of the line it reads.
const SLACK = 5;

// Each painted line's reading: the rows whose top-left its frame holds, joined by " | "; and the
// rows that no line holds.
export function readingsOf(rows, lines) {
  const held = new Set();
  const readings = lines.map(({ frame: [x, y, w, h] }) => {
    const mine = rows.filter(({ box: [left, top] }) =>
      left >= x - SLACK && left < x + w && top >= y - SLACK && top < y + h);
    mine.forEach((r) => held.add(r));
    return mine.map((r) => r.text).join(' | ');
  });
  return { readings, others: rows.filter((r) => !held.has(r)) };
}

// Cyrillic letters that Latin ones draw alike.
const LOOKALIKES = new Map([...'аеорсухАВЕКМНОРСТХ'].map((c, i) => [c, 'aeopcyxABEKMHOPCTX'[i]]));

// A text with each of those letters written as its Latin twin: two readings that differ only in
// the script of such letters come out the same.
export const folded = (text) => [...text].map((c) => LOOKALIKES.get(c) ?? c).join('');
