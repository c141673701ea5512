import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { connect, scenePath, startServer } from './harness.mjs';

const scene = scenePath('steps.json');

let server;
let client;
before(async () => {
  server = await startServer({ PAVONIX_SCENE: scene });
  ({ client } = await connect(server));
});
after(async () => {
  await client.close();
  await server.stop();
});

async function call(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1, JSON.stringify(result));
  return { text: result.content[0].text, isError: result.isError };
}

// The batch's own portable steps: a window title and queries, nothing tied to this session.
const composeSteps = [
  { activate_window: 'Compose' },
  { click: { query: 'Subject' } },
  { type_text: ' one' },
  { press: 'tab' },
];

test('a batch acts step by step and ends with one change list', async () => {
  const { text, isError } = await call('do', {
    steps: composeSteps,
    wait_for: { text: 'draft one', timeout: 2 },
  });
  assert.equal(isError, false, text);
  const lines = text.split('\n');
  assert.equal(lines[0], 'ran 5 step(s)', text);
  assert.match(lines[1], /^1\. activate_window: Activated w401 /, text);
  assert.match(lines[2], /^2\. click: /, text);
  assert.equal(lines[3], '3. type_text: Text sent', text);
  assert.equal(lines[4], '4. press: Keys sent', text);
  assert.match(lines[5], /^5\. wait: Found "draft one" in w401$/, text);
  assert.match(lines[6], /^\[seq \d+ \| /, text);
  assert.equal(lines.filter((l) => l.startsWith('[seq ')).length, 1, text);
  assert.match(text, /draft one/);

  // The batch is kept as a draft, which a completion notice mentions.
  const notice = await call('notify_user', { message: 'done' });
  assert.match(notice.text, /A recipe draft for "Notes" is available/, notice.text);
});

test('a batch with element IDs runs but keeps no draft', async () => {
  const map = (await call('screen', { window: 'Compose' })).text;
  const line = map.split('\n').find((l) => l.includes('"Subject"'));
  assert.ok(line, map);
  const subject = line.match(/\b(\d+\.\d+)\b/)[1];
  const { text, isError } = await call('do', {
    observe: false,
    steps: [{ click: subject }, { type_text: { target: subject, text: '!' } }, { press: 'tab' }],
  });
  assert.equal(isError, false, text);
  assert.equal(text.split('\n')[0], 'ran 3 step(s)', text);
  const notice = await call('notify_user', { message: 'done' });
  assert.doesNotMatch(notice.text, /recipe draft/, notice.text);
});

test('a recipe saved from the draft is listed, replayed and counted', async () => {
  const done = await call('do', { observe: false, steps: composeSteps, wait_for: { text: 'draft', timeout: 2 } });
  assert.equal(done.isError, false, done.text);
  const saved = await call('save_recipe', { name: 'Subject line', about: 'adds a word', draft: true });
  assert.equal(saved.isError, false, saved.text);
  assert.match(saved.text, /^saved recipe "Subject line" for Notes: 5 steps /, saved.text);

  const listed = await call('app_notes', {});
  assert.match(listed.text, /- Subject line: adds a word \(5 steps\)/, listed.text);

  const file = join(server.root, 'apps', 'notes.exe.recipes.json');
  const runs = () => JSON.parse(readFileSync(file, 'utf8'))['Subject line'].runs;
  assert.equal(runs(), 0);
  for (const expected of [1, 2]) {
    const replayed = await call('recipe', { name: ' subject LINE ' });
    assert.equal(replayed.isError, false, replayed.text);
    assert.match(replayed.text, /^recipe "Subject line" \(Notes\)\nran 5 step\(s\)\n/, replayed.text);
    assert.equal(runs(), expected);
  }

  // Not while another app is in front.
  await call('activate_window', { window: 'Calculator', observe: false });
  const refused = await call('recipe', { name: 'Subject line', app: 'Notes' });
  assert.equal(refused.isError, true);
  assert.equal(refused.text, 'Focus "Notes" before running its recipe. The current app is "Calculator".');
  assert.equal(runs(), 2);
});
