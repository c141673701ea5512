import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { connect, sceneSession } from './harness.mjs';

const s = sceneSession('steps.json');

// The batch's own portable steps: a window title and queries, nothing tied to this session.
const composeSteps = [
  { activate_window: 'Compose' },
  { click: { query: 'Subject' } },
  { type_text: ' one' },
  { press: 'tab' },
];

test('a batch acts step by step and ends with one change list', async () => {
  const text = await s.text('do', {
    steps: composeSteps,
    wait_for: { text: 'draft one', timeout: 2 },
  });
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
  const notice = await s.text('notify_user', { message: 'done' });
  assert.match(notice, /A recipe draft for "Notes" is available/, notice);
});

test('a batch with element IDs runs but keeps no draft', async () => {
  const map = await s.text('screen', { window: 'Compose' });
  const line = map.split('\n').find((l) => l.includes('"Subject"'));
  assert.ok(line, map);
  const subject = line.match(/\b(\d+\.\d+)\b/)[1];
  const text = await s.text('do', {
    observe: false,
    steps: [{ click: subject }, { type_text: { target: subject, text: '!' } }, { press: 'tab' }],
  });
  assert.equal(text.split('\n')[0], 'ran 3 step(s)', text);
  const notice = await s.text('notify_user', { message: 'done' });
  assert.doesNotMatch(notice, /recipe draft/, notice);
});

test('a recipe saved from the draft is listed, replayed and counted', async () => {
  await s.text('do', { observe: false, steps: composeSteps, wait_for: { text: 'draft', timeout: 2 } });
  const saved = await s.text('save_recipe', { name: 'Subject line', about: 'adds a word', draft: true });
  assert.match(saved, /^saved recipe "Subject line" for Notes: 5 steps /, saved);

  const listed = await s.text('app_notes');
  assert.match(listed, /- Subject line: adds a word \(5 steps\)/, listed);

  const file = join(s.server.root, 'apps', 'notes.exe.recipes.json');
  const runs = () => JSON.parse(readFileSync(file, 'utf8'))['Subject line'].runs;
  assert.equal(runs(), 0);
  for (const expected of [1, 2]) {
    const replayed = await s.text('recipe', { name: ' subject LINE ' });
    assert.match(replayed, /^recipe "Subject line" \(Notes\)\nran 5 step\(s\)\n/, replayed);
    assert.equal(runs(), expected);
  }

  // Not while another app is in front.
  await s.text('activate_window', { window: 'Calculator', observe: false });
  assert.equal(await s.refusal('recipe', { name: 'Subject line', app: 'Notes' }),
    'Focus "Notes" before running its recipe. The current app is "Calculator".');
  assert.equal(runs(), 2);
});

test('a batch whose call the client cancels stops before its next input', async () => {
  // Another session watches the field and types after the batch: its input waits for the
  // batch's input lock, so it goes through only once the batch has ended.
  const { client: other } = await connect(s.server, s.server.key, 'pavonix-e2e-other');
  const otherText = async (name, args) => {
    const result = await other.callTool({ name, arguments: args });
    assert.equal(result.isError, false, result.content[0].text);
    return result.content[0].text;
  };
  const subject = async () => {
    const map = await otherText('screen', { window: 'Compose' });
    const line = map.split('\n').find((l) => l.includes('"Subject"'));
    return line.match(/= "(.*)"/)[1];
  };
  try {
    await s.text('activate_window', { window: 'Compose', observe: false });
    const before = await subject();
    const cancel = new AbortController();
    const running = s.client.callTool({ name: 'do', arguments: {
      observe: false,
      stop_on_error: false,
      steps: [{ click: { query: 'Subject' } }, { type_text: 'a' },
        { wait: { text: 'never there', timeout: 60 } }, { type_text: 'b' }],
    } }, undefined, { signal: cancel.signal }).then(() => 'answered', () => 'cancelled');
    for (const deadline = Date.now() + 20000; (await subject()) !== `${before}a`;) {
      assert.ok(Date.now() < deadline, 'the batch did not type its first step');
    }
    cancel.abort();
    assert.equal(await running, 'cancelled');
    assert.equal(await otherText('type_text', { query: 'Subject', text: 'c', observe: false }), 'Text sent');
    assert.equal(await subject(), `${before}ac`);
  } finally {
    await other.close();
  }
});
