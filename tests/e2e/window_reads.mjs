// What a person reads in the program's window, through text recognition, for the window's
// end-to-end tests: `windowReads(seen)` with `seen` a reader of the window (harness.mjs).
import { until } from './harness.mjs';

// The first map row a box shows whole at its top, as [element number, row of the list], of the
// lines read in it; none while its first line is the window's own.
export function topRow(shown) {
  for (const line of shown.slice(0, -1)) {
    // Recognition may miss the dot of an element's number or read "Row" in Cyrillic.
    const row = line.match(/(\d+) AXStaticText.*(\d{3}) of the/);
    if (row) return [Number(row[1]), Number(row[2])];
  }
  return undefined;
}

export function windowReads(seen) {
  const r = {};
  // The lines recognition reads in a part of the window, top to bottom: the pieces it reads on
  // one line joined by spaces.
  r.lines = async (left, top, right, bottom) => {
    const pieces = [...(await seen(left, top, right, bottom))
      .matchAll(/OCR "((?:[^"\\]|\\.)*)" \[\d+,(\d+),/g)]
      .map((m) => ({ text: m[1].replace(/\\(.)/g, '$1'), top: Number(m[2]) }));
    const out = [];
    for (const piece of pieces) {
      const last = out.at(-1);
      if (last && Math.abs(piece.top - last.top) <= 4) last.text += ` ${piece.text}`;
      else out.push({ ...piece });
    }
    return out.map((line) => line.text);
  };
  // The Screen map box's top row, and whether it shows the map of the Notes window of the
  // scenes from its first line.
  r.mapTop = async () => topRow(await r.lines(254, 121, 1006, 180));
  r.mapShowsWindow = async () =>
    (await r.lines(254, 121, 1006, 150)).some((l) => /Shopping/.test(l));
  // What the sidebar's last line counts: the agent's requests when the page was last built.
  r.requests = async () => Number((await seen(8, 664, 212, 692)).match(/requests: (\d+)/)?.[1]);
  // Waits until the page was built again, after every call made so far.
  r.rebuilt = async () => {
    const before = await until(r.requests, Number.isFinite, 'the requests counted');
    await until(r.requests, (n) => n > before, 'the page built again');
  };
  // Waits until the map was scanned anew, its elements numbered anew, and gives its top row;
  // `from` is its top row before.
  r.refreshed = async (from) =>
    until(r.mapTop, (top) => top !== undefined && top[0] !== from[0], 'a refresh');
  return r;
}
