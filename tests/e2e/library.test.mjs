import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { connect, startServer } from './harness.mjs';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server.stop();
});

const text = (result) => result.content.map((c) => c.text).join('');

test('notes and recipes are kept per app and listed', async () => {
  const { client } = await connect(server);
  const call = (name, args) => client.callTool({ name, arguments: args });

  let result = await call('app_notes', { app: 'Calculator' });
  assert.equal(result.isError, false);
  assert.equal(text(result),
    'No notes saved for Calculator. Use save_app_notes to remember controls and workflows.');

  const notesFile = join(server.root, 'apps', 'calculator.exe.md');
  result = await call('save_app_notes', { app: 'Calculator', text: 'Esc clears' });
  assert.equal(text(result), `saved notes for Calculator (${notesFile})`);
  result = await call('save_app_notes', { app: 'calculator', text: 'Cmd+C copies', append: true });
  assert.equal(result.isError, false);
  const notes = readFileSync(notesFile, 'utf8');
  assert.match(notes, /^<!-- calculator\.exe · updated \d{4}-\d{2}-\d{2} -->\nEsc clears\n\nCmd\+C copies\n$/);

  const recipesFile = join(server.root, 'apps', 'calculator.exe.recipes.json');
  result = await call('save_recipe', {
    name: 'Clear  all', app: 'Calculator', about: 'resets',
    steps: [{ press: 'escape' }, { click: { x: 10, y: 20 } }],
  });
  assert.equal(result.isError, false);
  assert.equal(text(result), `saved recipe "Clear all" for Calculator: 2 steps (${recipesFile}); ` +
    'steps 2 use fixed screen coordinates');

  result = await call('save_recipe', { name: 'ids', app: 'Calculator', steps: [{ click: '12.5' }] });
  assert.equal(result.isError, true);
  assert.equal(text(result),
    'Step 1 (click) uses a session-specific ID. Use a unique query, window title or menu path.');

  result = await call('app_notes', { app: 'Calculator' });
  assert.equal(text(result), `${notes}\n\nSaved recipes for calculator.exe (run one with ` +
    'recipe(name=...), 1 total):\n- Clear all: resets (2 steps)');

  result = await call('save_recipe', { name: 'clear ALL', app: 'Calculator' });
  assert.equal(text(result), 'recipe "clear ALL" for Calculator deleted');
  result = await call('save_recipe', { name: 'x', app: 'Calculator', draft: true });
  assert.equal(result.isError, true);
  assert.match(text(result), /^No portable batch draft\./);

  // `about` may be left out but not null.
  result = await call('save_recipe', { name: 'x', about: null });
  assert.equal(result.isError, true);
  assert.match(text(result), /^failed to deserialize parameters: /);
  await client.close();
});
