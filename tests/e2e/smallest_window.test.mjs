import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { reader, until, WINDOW, windowSession } from './harness.mjs';

// The Pavonix window opens at the start, its content's top-left at the global point (200, 112).
// The scene's script drags its lower-right corner far up and left, so that the window takes its
// smallest size, 860 x 560 points, then opens Activity, then Settings and wheels down to the
// voice settings: each text reads whole, in both languages.
// Each text's first and last words, as recognition reads them: a text cut at the window's edge
// or at the end of its line never shows its last words.
const cases = [
  {
    lang: 'ru',
    title: 'Активность',
    subtitle: ['каждый вызов агента', 'нажмите на строку, чтобы увидеть ответ'],
    target: ['если сейчас работает', 'экране, затем сюда'],
    below: 'Отправлять сразу',
  },
  {
    lang: 'en',
    title: 'Activity',
    subtitle: ['every agent call', 'click a row to see the answer'],
    target: ['into the window', 'screen, then here'],
    below: 'Send immediately',
  },
];

// The lines of a part of the window as read, top first, one space between words; a stray quote
// that recognition sees at a line's start is left out.
const lines = (read) => [...read.matchAll(/OCR "([^"]*)"/g)]
  .map((m) => m[1].replace(/^[‘’']/, '').split(/\s+/).filter((w) => w).join(' '));

// Whether the lines hold a text's first words and end with its last.
const whole = (shown, [first, last]) => {
  const text = shown.join(' ');
  return text.includes(first) && text.endsWith(last);
};

for (const { lang, title, subtitle, target, below } of cases) {
  describe(lang, () => {
    const s = windowSession('smallest_window.json', undefined, { lang });
    const seen = reader(s, WINDOW);
    const shown = async (left, top, right, bottom) => lines(await seen(left, top, right, bottom));

    test("the Activity page's subtitle reads whole beside its title", async () => {
      await until(() => seen(0, 0, 200, 60), (t) => /Pavonix/.test(t), 'the window shown');
      await s.server.playSceneStep(); // the corner, dragged
      await s.server.playSceneStep(); // Activity
      const header = async () => (await shown(248, 2, 860, 50)).filter((line) => line !== title);
      await until(header, (read) => whole(read, subtitle), 'the whole subtitle');
    });

    test("the default target's subtitle reads whole above the row below it", async () => {
      await s.server.playSceneStep(); // Settings
      await s.server.playSceneStep(); // the wheel, down to the voice settings
      // From the row's title to the next row's title, which stays below the subtitle.
      const read = await until(() => shown(260, 125, 560, 200), (l) => l.includes(below),
        'the row below');
      const above = read.slice(0, read.indexOf(below));
      assert.ok(whole(above, target), above.join(' / '));
    });
  });
}
