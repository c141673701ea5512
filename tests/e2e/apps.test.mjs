import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { callRunning, sceneSession } from './harness.mjs';

const session = sceneSession('apps.json');
const { call, text, refusal } = session;

test('a menu shortcut chooses its item, and the answer shows the new window', async () => {
  assert.match(await text('windows'), /^w401 "Inbox"/);
  // The answer ends with what changed on the screen: the new window.
  const pressed = await text('press', { keys: 'cmd+n' });
  assert.match(pressed, /^Keys sent\n/);
  assert.match(pressed, /New Message/);
  assert.match(await text('windows'), /^w402 "New Message" Mail/);
  await text('activate_window', { window: 'w401', observe: false });
});

test('bad open arguments are refused and nothing opens', async () => {
  const before = await text('windows');
  const cases = [
    [{ target: 'ftp://example.com/file' }, 'Use an http(s) address or pass a local file path'],
    [{ target: '/no/such/file.txt' }, 'Cannot find "/no/such/file.txt": No such file or directory'],
    [{ target: 'Nowhere' }, 'Application "Nowhere" was not found. Use its bundle identifier or .app path'],
    [{ target: 'Browser', wait: 61 }, 'Duration must be between 0 and 60 seconds'],
    [{ target: 'Slowpoke', app: 'Browser' }, 'Use app only when opening a file, folder or web address'],
    [{ target: '~/missing.txt', reveal: true }, 'Cannot find "~/missing.txt": No such file or directory'],
  ];
  for (const [args, sentence] of cases)
    assert.equal(await refusal('open', args), sentence, JSON.stringify(args));
  assert.equal(await text('windows'), before);
});

test('an app that takes a second to start is opened and its window reported', async () => {
  const started = Date.now();
  assert.equal(await text('open', { target: 'Slowpoke' }),
    'Opened "Slowpoke"\nw403 "Slowpoke" Slowpoke [300,200,700,500]');
  assert.ok(Date.now() - started >= 900, 'the window came before the app was up');
  assert.match(await text('windows'), /^w403 "Slowpoke"/);
});

test('a web address opens in the browser', async () => {
  assert.equal(await text('open', { target: 'https://example.com/docs' }),
    'Opened "https://example.com/docs"\nw404 "New Tab" Browser [40,40,940,740]');
});

test('a file is revealed and selected in the file viewer', async () => {
  writeFileSync(join(session.server.root, 'report.txt'), 'numbers');
  assert.equal(await text('open', { target: '~/report.txt', reveal: true }),
    'Reveal requested in Finder for "~/report.txt"');
  assert.match(await text('windows'), /^w405 "Home" Finder/);
});

test('the user\'s stop ends a running wait at once', async () => {
  await text('activate_window', { window: 'w401', observe: false });
  const started = Date.now();
  const waiting = call('wait', { window: 'w401', text: 'never there', timeout: 30 });
  // The wait must have started before the user stops it.
  await callRunning(session);
  await session.server.playSceneStep(); // the user presses Ctrl+Esc
  const result = await waiting;
  assert.equal(result.isError, true, result.content[0].text);
  assert.equal(result.content[0].text,
    'Pavonix was stopped by the user. Resume on the Pavonix activity panel.');
  assert.ok(Date.now() - started < 10000);
});
