import assert from 'node:assert/strict';
import { test } from 'node:test';

import { sceneSession } from './harness.mjs';

// An English dialog whose application titled its OK button in Cyrillic letters ("ОК"), and an
// English window with a Latin "OK" and "Modem". An agent types what it sees: "OK" finds the
// Cyrillic button wherever a query looks at accessibility text, and a shape of the same alphabet
// ("0K" for a Latin "OK", "Modern" for "Modem") finds nothing.
const s = sceneSession('twin-buttons.json');

// The Cyrillic button's row in the map and the middle of its frame.
const OK_ROW = /^ {2}701\.\d+ AXButton "ОК" \[450,210,540,238\]$/m;

test('the map\'s query, a wait and a highlight find the Cyrillic "ОК" by "OK"', async () => {
  const map = await s.text('screen', { query: 'OK', ocr: false });
  assert.match(map, OK_ROW, map);
  assert.equal(await s.text('wait', { text: 'OK', timeout: 0 }), 'Found "OK" in w701');
  assert.equal(await s.text('highlight', { query: 'OK', wait: 0, move_mouse: false }),
    'highlighted 1 area(s) at @495,224');
  assert.equal(await s.text('clear_highlight', {}), 'highlight cleared');
});

test('shapes of one alphabet stay apart', async () => {
  for (const query of ['0K', 'Modern']) {
    const lowered = query.toLowerCase();
    assert.equal(await s.refusal('click', { query, window: 'w703', wait: 0 }),
      `No Accessibility element matching "${lowered}" in w703`);
    assert.equal(await s.text('screen', { query, window: 'w703', ocr: false }).then(
      (map) => map.split('\n').filter((l) => /^ {2}703\./.test(l)).length), 0);
    assert.equal(await s.text('wait', { text: query, window: 'w703', timeout: 0 }),
      'TIMEOUT: condition did not occur in w703 within 0.00 s');
  }
  // The Latin "OK" itself is found, as typed.
  assert.match(await s.text('screen', { query: 'OK', window: 'w703', ocr: false }),
    /^ {2}703\.\d+ AXButton "OK" /m);
});

test('a click by the query "OK" presses the Cyrillic "ОК"', async () => {
  const [first] = (await s.text('click', { query: 'OK', wait: 0 })).split('\n');
  assert.equal(first, 'Clicked');
  assert.match(await s.text('windows'), /"Printing"/);
});
