import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { reader, savedSettings, until, WINDOW, windowSession } from './harness.mjs';

// The Pavonix window opens at the start, its content's top-left at the global point (200, 112).
// The scene's script opens Settings, scrolls down to the server settings and types into the
// port field and the blocklist as a person does, saving with Return and the Save button and
// choosing a language in its pop-up menu with the keys; the steps are played in the order of the
// tests below, once in each language.
const TEXTS = {
  en: {
    newPort: /Saved . new port takes effect after restart/,
    saved: /"Saved"/,
    range: /The port must be an integer from/,
    notAll: /Saved . takes effect after restart; what you typed is not saved yet/,
    restart: /"Saved . takes effect after restart"/,
  },
  ru: {
    newPort: /Сохранено . новый порт после перезапуска/,
    saved: /"Сохранено"/,
    range: /Порт должен быть целым числом/,
    notAll: /Сохранено . вступит в силу после перезапуска; введённое ещё не сохранено/,
    restart: /"Сохранено . вступит в силу после перезапуска"/,
  },
};

for (const [lang, said] of Object.entries(TEXTS)) {
  describe(`the Settings page's status line (${lang})`, () => {
    const s = windowSession('settings_status.json', '{"macos_permissions_setup_seen": true}',
      { lang });
    const seen = reader(s, WINDOW);
    // The status line as read; none when a save voided the read as it ran.
    const status = async () => {
      const read = await s.call('read_text',
        { region: `${WINDOW.x + 550},${WINDOW.y + 645},${WINDOW.x + 1030},${WINDOW.y + 690}`, ocr: true });
      return read.isError ? undefined : read.content[0].text;
    };
    // The digits the port field shows, as a person reads them; the insertion point may read as
    // a bar or a bracket.
    const port = async () => [...(await seen(909, 387, 992, 410)).matchAll(/OCR "([^"]*)"/g)]
      .map((m) => m[1].replace(/\D/g, '')).join('');
    const settings = () => savedSettings(s);
    // Plays the next step and waits for the status line to say what `ok` accepts.
    const step = async (ok, what) => {
      await s.server.playSceneStep();
      return until(status, (t) => t !== undefined && ok(t), what);
    };
    const empty = (t) => !/OCR "/.test(t);

    test('an edit after a save empties the line, whichever field it is in and whatever it types', async () => {
      await until(() => seen(230, 0, 600, 50), (t) => /Overview|Обзор/.test(t), 'the window shown');
      await s.server.playSceneStep(); // Settings
      await s.server.playSceneStep(); // the wheel, down to the server settings
      await step((t) => said.newPort.test(t), '9003 saved by Return');
      assert.equal(settings().port, 9003);
      await step(empty, '9004 typed over the saved port');
      await until(port, (p) => p === '9004', 'the typed port');
      await step((t) => said.newPort.test(t), '9004 saved by Return');
      await step(empty, 'Zoom typed into the blocklist');
      await step((t) => said.saved.test(t), 'saved by the Save button');
      assert.deepEqual(settings().block, ['Zoom']);
      await step(empty, 'a port out of range typed');
      await step((t) => said.range.test(t), 'the port refused');
      await step(empty, '9100 typed');
    });

    test('a language chosen while the typed port is not saved says so; once saved, it does not', async () => {
      await step((t) => said.notAll.test(t), 'English chosen');
      assert.equal(settings().language, 'en');
      assert.equal(settings().port, 9004);
      await step((t) => said.newPort.test(t), '9100 saved by Return');
      await step((t) => said.restart.test(t), 'Русский chosen');
      assert.equal(settings().language, 'ru');
    });
  });
}
