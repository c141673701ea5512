import assert from 'node:assert/strict';
import {
  chmodSync, chownSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync,
  readlinkSync, rmSync, statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { connect, session, startServer, until } from './harness.mjs';

const s = session();
// A user other than the superuser, whose file the server writes through a link.
const ANOTHER_USER = 4321;

test('notes and recipes are kept per app and listed', async () => {
  assert.equal(await s.text('app_notes', { app: 'Calculator' }),
    'No notes saved for Calculator. Use save_app_notes to remember controls and workflows.');

  const notesFile = join(s.server.root, 'apps', 'calculator.exe.md');
  assert.equal(await s.text('save_app_notes', { app: 'Calculator', text: 'Esc clears' }),
    `saved notes for Calculator (${notesFile})`);
  await s.text('save_app_notes', { app: 'calculator', text: 'Cmd+C copies', append: true });
  const notes = readFileSync(notesFile, 'utf8');
  assert.match(notes, /^<!-- calculator\.exe · updated \d{4}-\d{2}-\d{2} -->\nEsc clears\n\nCmd\+C copies\n$/);

  const recipesFile = join(s.server.root, 'apps', 'calculator.exe.recipes.json');
  assert.equal(
    await s.text('save_recipe', {
      name: 'Clear  all', app: 'Calculator', about: 'resets',
      steps: [{ press: 'escape' }, { click: { x: 10, y: 20 } }],
    }),
    `saved recipe "Clear all" for Calculator: 2 steps (${recipesFile}); ` +
      'steps 2 use fixed screen coordinates');

  assert.equal(
    await s.refusal('save_recipe', { name: 'ids', app: 'Calculator', steps: [{ click: '12.5' }] }),
    'Step 1 (click) uses a session-specific ID. Use a unique query, window title or menu path.');

  assert.equal(await s.text('app_notes', { app: 'Calculator' }),
    `${notes}\n\nSaved recipes for calculator.exe (run one with ` +
      'recipe(name=...), 1 total):\n- Clear all: resets (2 steps)');

  assert.equal(await s.text('save_recipe', { name: 'clear ALL', app: 'Calculator' }),
    'recipe "clear ALL" for Calculator deleted');
  assert.match(await s.refusal('save_recipe', { name: 'x', app: 'Calculator', draft: true }),
    /^No portable batch draft\./);

  // `about` may be left out but not null.
  assert.match(await s.refusal('save_recipe', { name: 'x', about: null }),
    /^failed to deserialize parameters: /);
});

test('notes that are there but cannot be read are said so and never replaced', async () => {
  const apps = join(s.server.root, 'apps');
  mkdirSync(apps, { recursive: true });
  // "Café" saved by another editor as Latin-1, and a file over the 16 MiB read limit.
  for (const [app, bytes, why] of [
    ['Cafe', Buffer.from('# Caf\xe9\n\nCmd+K clears the order, Cmd+P prints it.\n', 'latin1'),
      'stream did not contain valid UTF-8'],
    ['Huge', Buffer.alloc(16 * 1024 * 1024 + 1, 'n'), 'the file is larger than 16777216 bytes'],
  ]) {
    const file = join(apps, `${app.toLowerCase()}.exe.md`);
    writeFileSync(file, bytes);
    assert.equal(await s.text('app_notes', { app }),
      `The notes saved for ${app} cannot be read: ${why} (${file}). They are kept as they are: ` +
        'save_app_notes will not replace them until the file is fixed or removed.');
    assert.equal(await s.refusal('save_app_notes', { app, text: 'Esc clears' }),
      `Cannot replace the existing notes file: ${why} (${file})`);
    assert.equal(await s.refusal('save_app_notes', { app, text: 'Esc clears', append: true }),
      `Cannot add to the existing notes file: ${why} (${file})`);
    assert.ok(readFileSync(file).equals(bytes), 'the notes file is as it was');
  }
});

test('notes and recipes files that are symbolic links stay links: saves go where they lead', async () => {
  const apps = join(s.server.root, 'apps');
  const synced = join(s.server.root, 'Synced');
  mkdirSync(apps, { recursive: true });
  mkdirSync(synced, { recursive: true });
  const header = /^<!-- [a-z.]+ · updated \d{4}-\d{2}-\d{2} -->\n/;
  // Each app's notes file is a link the person made; what it leads to, and what is there.
  const links = [
    // Into a synced folder, relative to the apps folder.
    { app: 'Linked', to: ['../Synced/Linked.md'], file: join(synced, 'Linked.md'), text: 'Esc clears\n' },
    // A chain of two links, ending where no file is yet.
    { app: 'Chain', to: ['../Synced/chain-link.md', 'Chain.md'], file: join(synced, 'Chain.md') },
  ];
  for (const { app, to, file, text } of links) {
    const notes = join(apps, `${app.toLowerCase()}.exe.md`);
    symlinkSync(to[0], notes);
    if (to[1]) symlinkSync(to[1], join(synced, 'chain-link.md'));
    if (text) writeFileSync(file, text);
    assert.equal(await s.text('save_app_notes', { app, text: 'Cmd+K clears' }),
      `saved notes for ${app} (${notes})`);
    await s.text('save_app_notes', { app, text: 'Cmd+P prints', append: true });
    assert.equal(readlinkSync(notes), to[0], app);
    if (to[1]) assert.equal(readlinkSync(join(synced, 'chain-link.md')), to[1]);
    const saved = readFileSync(file, 'utf8');
    assert.match(saved, header);
    assert.equal(saved.replace(header, ''), 'Cmd+K clears\n\nCmd+P prints\n');
    assert.equal(await s.text('app_notes', { app }), saved);
  }

  // A link into a folder that is not there (a synced folder not mounted now), and one to a
  // folder: refused, the link as it was, no folder made.
  const away = join(apps, 'away.exe.md');
  const unmounted = join(s.server.root, 'Unmounted', 'Away.md');
  symlinkSync(unmounted, away);
  for (const append of [false, true]) {
    assert.equal(await s.refusal('save_app_notes', { app: 'Away', text: 'Esc clears', append }),
      `OSError: ${away} links to ${unmounted}, whose folder does not exist`);
  }
  assert.equal(readlinkSync(away), unmounted);
  assert.ok(!existsSync(join(s.server.root, 'Unmounted')));
  symlinkSync('../Synced', join(apps, 'folder.exe.md'));
  for (const [append, did] of [[false, 'replace'], [true, 'add to']]) {
    assert.equal(await s.refusal('save_app_notes', { app: 'Folder', text: 'Esc clears', append }),
      `Cannot ${did} the existing notes file: Is a directory (os error 21) (${join(apps, 'folder.exe.md')})`);
  }
  assert.ok(lstatSync(join(apps, 'folder.exe.md')).isSymbolicLink());

  // A recipes file: saved through the link; the last recipe's deletion removes the file it
  // leads to and keeps the link, through which the next save writes again.
  const recipes = join(apps, 'linked.exe.recipes.json');
  const keptRecipes = join(synced, 'linked-recipes.json');
  symlinkSync(keptRecipes, recipes);
  const save = (about) => s.text('save_recipe', {
    name: 'clear', app: 'Linked', about, steps: [{ press: 'escape' }] });
  assert.equal(await save('resets'),
    `saved recipe "clear" for Linked: 1 steps (${recipes})`);
  assert.equal(JSON.parse(readFileSync(keptRecipes, 'utf8')).clear.about, 'resets');
  assert.match(await s.text('app_notes', { app: 'Linked' }), /\n- clear: resets \(1 steps\)$/);
  assert.equal(await s.text('save_recipe', { name: 'clear', app: 'Linked' }),
    'recipe "clear" for Linked deleted');
  assert.ok(!existsSync(keptRecipes));
  await save('again');
  assert.equal(JSON.parse(readFileSync(keptRecipes, 'utf8')).clear.about, 'again');
  assert.equal(readlinkSync(recipes), keptRecipes);

  for (const folder of [apps, synced])
    assert.deepEqual(readdirSync(folder).filter((name) => name.endsWith('.tmp')), []);
});

test('notes that may not be changed say what failed and which file, and nothing is written', async (t) => {
  const apps = join(s.server.root, 'apps');
  const kept = join(s.server.root, 'Kept');
  const folder = join(kept, 'Folder');
  mkdirSync(apps, { recursive: true });
  mkdirSync(folder, { recursive: true });
  // Notes behind links: a file that may not be changed, and a file in a folder that may not be.
  const links = [['Stuck', join(kept, 'Stuck.md'), join(kept, 'Stuck.md')], ['Frozen', join(folder, 'Frozen.md'), folder]];
  // Sets or clears the immutable flag on each; whether it could on all.
  const immutable = (flag) => links.map(([, , fixed]) => {
    try {
      execFileSync('chattr', [flag, fixed], { stdio: 'ignore' });
      return true;
    } catch {
      return false;
    }
  }).every(Boolean);
  for (const [app, file] of links) {
    writeFileSync(file, 'Esc clears\n');
    symlinkSync(file, join(apps, `${app.toLowerCase()}.exe.md`));
  }
  if (!immutable('+i')) {
    immutable('-i');
    t.skip('no immutable files here (chattr needs the superuser and a file system that has them)');
    return;
  }
  try {
    for (const [app, file] of links) {
      for (const [append, did] of [[false, 'replace'], [true, 'add to']]) {
        assert.equal(await s.refusal('save_app_notes', { app, text: 'Cmd+K clears', append }),
          `Cannot ${did} the existing notes file: Operation not permitted (os error 1) ` +
            `(${join(apps, `${app.toLowerCase()}.exe.md`)})`);
      }
      assert.equal(readFileSync(file, 'utf8'), 'Esc clears\n');
    }
    assert.deepEqual(readdirSync(kept).sort(), ['Folder', 'Stuck.md']);
    assert.deepEqual(readdirSync(folder), ['Frozen.md']);
  } finally {
    immutable('-i');
  }
});

// What an agent is told of an app's recipes file that is there but cannot be read.
const unreadable = (app, why, file) => `The recipes saved for ${app} cannot be read: ${why} ` +
  `(${file}). They are kept as they are: save_recipe will not replace them until the file is ` +
  'fixed or removed.';
const noNotes = (app) =>
  `No notes saved for ${app}. Use save_app_notes to remember controls and workflows.`;

test('a recipes file that cannot be read is said so by recipe, app_notes and save_recipe, with why and which file, and nothing is written', async () => {
  const apps = join(s.server.root, 'apps');
  mkdirSync(apps, { recursive: true });
  const r1 = { about: 'closes', steps: [{ press: 'escape' }], saved: '2025-01-02', runs: 3 };
  const whole = JSON.stringify({ r1, r2: { about: 'prints', steps: [{ press: 'cmd+p' }] } });
  const pipe = join(s.server.root, 'recipes.fifo');
  execFileSync('mkfifo', [pipe]);
  // Each app's file holds r1, but cannot be read as a recipes file.
  const cases = [
    ['Latin', () => Buffer.from(JSON.stringify({ r1, 'Caf\xe9': r1 }), 'latin1'),
      'stream did not contain valid UTF-8'],
    ['Cut', () => whole.slice(0, -2),
      `syntax error while parsing object - unexpected end of input; expected '}' at line 1 column ${whole.length - 1}`],
    ['Listed', () => JSON.stringify([{ r1 }]), 'invalid type: array, expected a JSON object at line 1 column 1'],
    ['Large', () => JSON.stringify({ r1, pad: { about: 'x'.repeat(16 * 1024 * 1024) } }),
      'the file is larger than 16777216 bytes'],
    ['Piped', null, 'not a regular file'],
  ];
  for (const [app, bytes, why] of cases) {
    const file = join(apps, `${app.toLowerCase()}.exe.recipes.json`);
    if (bytes) writeFileSync(file, bytes()); else symlinkSync(pipe, file);
    const before = bytes ? readFileSync(file) : null;
    const said = unreadable(app, why, file);
    assert.equal(await s.refusal('recipe', { name: 'r1', app }), said, app);
    assert.equal(await s.text('app_notes', { app }), `${noNotes(app)}\n\n${said}`, app);
    assert.equal(await s.refusal('save_recipe', { name: 'r3', app, steps: [{ press: 'escape' }] }), said, app);
    assert.equal(await s.refusal('save_recipe', { name: 'r1', app }), said, app);
    if (before) assert.ok(readFileSync(file).equals(before), `${app}: the file is as it was`);
    else assert.ok(lstatSync(pipe).isFIFO() && lstatSync(file).isSymbolicLink());
  }
  assert.deepEqual(readdirSync(apps).filter((name) => name.endsWith('.tmp')), []);
});

// A recipes file made elsewhere and synced in: one line of `count` small recipes after r1, which
// closes a window in TextEdit, the app in front.
const syncedRecipes = (count) => JSON.stringify(Object.fromEntries([
  ['r1', { about: 'closes', steps: [{ press: 'escape' }], runs: 0 }],
  ...Array.from({ length: count }, (_, i) =>
    [`synced ${String(i).padStart(6, '0')}`, { about: 'saves a file', steps: [{ press: 'cmd+s' }], runs: i % 7 }]),
]));

test('a counted replay and a save keep a large recipes file on one line, which stays readable', async (t) => {
  const file = join(s.server.root, 'apps', 'textedit.exe.recipes.json');
  mkdirSync(join(s.server.root, 'apps'), { recursive: true });
  // 13.2 MB on one line; the same recipes written pretty would pass the 16 MiB read limit.
  const count = 169_702;
  writeFileSync(file, syncedRecipes(count));
  t.after(() => rmSync(file, { force: true }));
  const stored = () => {
    const text = readFileSync(file, 'utf8');
    assert.ok(text.length <= 16 * 1024 * 1024 && !text.includes('\n'), `${text.length} bytes`);
    return JSON.parse(text);
  };
  for (const runs of [1, 2]) {
    const ran = await s.text('recipe', { name: 'r1' });
    assert.match(ran, /^recipe "r1" \(TextEdit\)\nran 1 step\(s\)\n/, ran);
    assert.doesNotMatch(ran, /Could not update the run counter/, ran);
    assert.equal(stored().r1.runs, runs);
  }
  // A file of more recipes than a save adds to: a save replaces one.
  assert.match(await s.text('save_recipe', { name: 'synced 000005', app: 'TextEdit', steps: [{ press: 'cmd+w' }] }),
    /^saved recipe "synced 000005" for TextEdit: 1 steps /);
  const recipes = stored();
  assert.equal(Object.keys(recipes).length, count + 1);
  assert.deepEqual(recipes['synced 000005'].steps, [{ press: 'cmd+w' }]);
  assert.equal(recipes['synced 000005'].runs, 5);
  assert.equal(recipes['synced 169701'].runs, 169_701 % 7);
});

test('a replay or a save that would make the recipes file more than its readers read is refused, and the file is left as it is', async (t) => {
  const file = join(s.server.root, 'apps', 'textedit.exe.recipes.json');
  mkdirSync(join(s.server.root, 'apps'), { recursive: true });
  // r1 and a long description: 8 bytes under the read limit.
  const limit = 16 * 1024 * 1024;
  const frame = JSON.stringify({ r1: { steps: [{ press: 'escape' }] }, pad: { about: '' } });
  const text = JSON.stringify({ r1: { steps: [{ press: 'escape' }] }, pad: { about: 'x'.repeat(limit - 8 - frame.length) } });
  assert.equal(text.length, limit - 8);
  writeFileSync(file, text);
  t.after(() => rmSync(file, { force: true }));
  const date = new Date();
  const today = `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
  const tooLarge = (bytes) => `The recipes saved for TextEdit are kept as they are: with this change their file (${file}) ` +
    `would take ${bytes} bytes, more than the ${limit} bytes that can be read back. Delete some recipes to make room.`;

  // The count adds `runs` and `last_run` to r1.
  const ran = await s.text('recipe', { name: 'r1' });
  assert.match(ran, /^recipe "r1" \(TextEdit\)\nran 1 step\(s\)\n/, ran);
  const counted = `,"runs":1,"last_run":"${today}"`;
  assert.ok(ran.endsWith(`\nCould not update the run counter: ${tooLarge(text.length + counted.length)}`), ran);
  assert.equal(readFileSync(file, 'utf8'), text);

  const steps = [{ press: 'cmd+w' }];
  const added = `,"r2":${JSON.stringify({ about: '', steps, saved: today, runs: 0 })}`;
  assert.equal(await s.refusal('save_recipe', { name: 'r2', app: 'TextEdit', steps }),
    tooLarge(text.length + added.length));
  assert.equal(readFileSync(file, 'utf8'), text);

  // Room is made by deleting.
  assert.equal(await s.text('save_recipe', { name: 'pad', app: 'TextEdit' }), 'recipe "pad" for TextEdit deleted');
  assert.match(await s.text('recipe', { name: 'r1' }), /^recipe "r1" \(TextEdit\)\nran 1 step\(s\)\n(?![^]*Could not)/);
  assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), { r1: { steps: [{ press: 'escape' }], runs: 1, last_run: today } });
});

test('a recipe name with tabs, line breaks or doubled blanks finds what a save of it stored', async () => {
  for (const [name, stored] of [['tab\there', 'tab here'], ['line\nbreak', 'line break'],
    [' Both \t\r\n  HERE ', 'Both HERE'], ['two  blanks', 'two blanks']]) {
    assert.match(await s.text('save_recipe', { name, app: 'TextEdit', steps: [{ press: 'escape' }] }),
      new RegExp(`^saved recipe "${stored}" for TextEdit: 1 steps `));
    const ran = await s.text('recipe', { name });
    assert.match(ran, new RegExp(`^recipe "${stored}" \\(TextEdit\\)\\nran 1 step\\(s\\)\\n`), ran);
    assert.equal(await s.text('save_recipe', { name, app: 'TextEdit' }), `recipe "${stored}" for TextEdit deleted`);
  }
});

test("a save through a link keeps the person's file as it was set, and a killed save's leftovers go with the next start", async () => {
  const root = mkdtempSync(join(tmpdir(), 'pavonix-e2e-'));
  const synced = join(root, 'Synced');
  const file = join(synced, 'Linked.md');
  mkdirSync(synced);
  mkdirSync(join(root, 'apps'));
  writeFileSync(file, 'Esc clears\n');
  chmodSync(file, 0o664);
  // Run as the superuser, the server writes another user's file, as a system service may.
  if (process.getuid() === 0) chownSync(file, ANOTHER_USER, ANOTHER_USER);
  const owner = statSync(file).uid;
  writeFileSync(join(synced, 'mine.txt'), 'mine');
  symlinkSync(file, join(root, 'apps', 'linked.exe.md'));
  const start = () => startServer({}, {}, ['serve'], undefined, root);
  const leftovers = () => readdirSync(synced).filter((name) => name.endsWith('.tmp'));
  let server = await start();
  try {
    let { client } = await connect(server);
    await client.callTool({ name: 'save_app_notes', arguments: { app: 'Linked', text: 'Cmd+K clears' } });
    assert.equal(statSync(file).mode & 0o777, 0o664);
    assert.equal(statSync(file).uid, owner);

    // The server killed while saves through the link run, until one of them was left midway.
    for (let kill = 1; ; ++kill) {
      let saved = 0;
      let writing = true;
      const writes = [0, 1, 2, 3].map(async () => {
        for (let i = 0; writing; ++i) {
          try {
            await client.callTool({ name: 'save_app_notes',
              arguments: { app: 'Linked', text: `note ${i} `.repeat(500) } });
            ++saved;
          } catch {
            writing = false;
          }
        }
      });
      while (saved < 4) await new Promise((resolve) => setTimeout(resolve, 5));
      server.signal('SIGKILL');
      await server.exited;
      writing = false;
      // Calls whose answers were still to come end with the client.
      await client.close();
      await Promise.all(writes);
      const left = leftovers().length;
      server = await start();
      if (left > 0) break;
      assert.ok(kill < 30, 'no save was left midway in 30 kills');
      ({ client } = await connect(server));
    }
    // Gone by the time the server that started next answers, and nothing else of the folder.
    await until(leftovers, (names) => names.length === 0, 'temporary files beside the linked file');
    assert.deepEqual(readdirSync(synced).sort(), ['Linked.md', 'mine.txt']);
    assert.equal(statSync(file).mode & 0o777, 0o664);
    assert.equal(statSync(file).uid, owner);
    assert.ok(lstatSync(join(root, 'apps', 'linked.exe.md')).isSymbolicLink());
  } finally {
    await server.stop();
  }
});

for (const signal of ['SIGINT', 'SIGTERM']) {
  test(`${signal} while notes are being saved ends the server cleanly, without temporary files`, async () => {
    const server = await startServer();
    const { client } = await connect(server);
    const apps = join(server.root, 'apps');
    let saved = 0;
    let writing = true;
    // Four writers at once, so that the signal comes in the middle of writes.
    const writes = [0, 1, 2, 3].map(async (writer) => {
      for (let i = 0; writing; ++i) {
        try {
          await client.callTool({ name: 'save_app_notes',
            arguments: { app: `App ${writer}`, text: `note ${i} `.repeat(500) } });
          ++saved;
        } catch {
          writing = false;
        }
      }
    });
    try {
      while (saved < 8) await new Promise((resolve) => setTimeout(resolve, 5));
      server.signal(signal);
      assert.deepEqual(await server.exited, { code: 0, signal: null });
      writing = false;
      await Promise.all(writes);
      assert.deepEqual(readdirSync(apps).filter((name) => name.endsWith('.tmp')), []);
    } finally {
      writing = false;
      await client.close();
      await server.stop();
    }
  });
}
