// Driver of bench/run-windows: text recognition on several windows, on regions inside a window
// and the peak memory it takes, for each build named, all on the processors this driver may run
// on, taking turns (the order turning each round).
// 1. A read of the whole screen (`read_text` with text recognition and the screen's region) on
//    scenes of N text windows tiled over the display, and on two displays with windows on both:
//    the first read after the server started, the same screen again, the screen after one
//    window's text changed, after every window's changed (cold), and again after that, one right
//    after another on a fresh server, the builds taking turns round by round; the changes are
//    scene script steps (SIGUSR1).
// 2. Regions inside a window never read before (the top edge moved up a point each round), one
//    right after another on a fresh server: a label, a line of a note and the comments box of
//    the end-to-end tests' notes window, and the English dialog's OK button over a Russian
//    document; with the text each build read.
// 3. The peak resident memory of a fresh server after one read and after four, each of a picture
//    not read before: the large report window read until the capture deadline, the notes and the
//    mail windows, the whole screen of one and of sixteen windows and of the mail window (read
//    whole again, its top edge down a point each further call), small regions.
// Prints a table per part: per shape and build the median wall time (fewest and most), the
// server's processor time per call, the peak, this build's over each other's, and the calls that
// answered with the capture deadline's sentence. Then the share of the processors that other
// processes took meanwhile.
// Usage: node bench/windows.mjs ROUNDS BINARY [OTHER_BINARY...]; PARTS="screens regions peaks"
// (the default) names the parts to run.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';

import { started } from './children.mjs';
import { connectServers, cpu, frontWindow, median } from './servers.mjs';

const [roundsText, ...binaries] = process.argv.slice(2);
const rounds = Number(roundsText);
// The parts to run (PARTS, by default all): screens, regions, peaks.
const parts = (process.env.PARTS || 'screens regions peaks').split(/[ ,]+/);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;
const work = mkdtempSync(join(tmpdir(), 'pavonix-windows-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

// The processors this driver and its servers may run on, and the processor time spent on them
// so far (all processes') in ms, from /proc/stat's clock ticks of 10 ms.
const processors = readFileSync('/proc/self/status', 'utf8').match(/Cpus_allowed_list:\s+(\S+)/)[1]
  .split(',').flatMap((part) => {
    const [a, b = a] = part.split('-').map(Number);
    return Array.from({ length: b - a + 1 }, (_, k) => a + k);
  });
const busy = () => readFileSync('/proc/stat', 'utf8').split('\n')
  .map((line) => line.match(/^cpu(\d+) (.*)/)).filter((m) => m && processors.includes(Number(m[1])))
  .reduce((sum, m) => {
    const [user, nice, system, , , irq, softirq, steal] = m[2].split(' ').map(Number);
    return sum + 10 * (user + nice + system + irq + softirq + steal);
  }, 0);
const began = { wall: now(), busy: busy() };

// A build by its folder's name (/work/base/3313677/build/pavonix is 3313677); the first is
// this one.
const builds = binaries.map((binary, i) => ({
  binary,
  name: i === 0 ? 'this build' : basename(dirname(dirname(binary))) || binary,
}));

// What the capture deadline answers (engine/src/macos/capture.cpp).
const DEADLINE = /did not complete/;

// ---- Scenes ----

// Lines of realistic notes, mail and plans, in English and in Russian.
const ENGLISH = [
  'The release branch was cut on Monday; the first build passed.',
  'Please read the draft before Thursday and leave your comments.',
  'Numbers for March are still preliminary until finance confirms.',
  'Update the installer text for the new sign-in page.',
  'Ask Olga about the server migration plan next week.',
  'Fix the crash when a file name holds a long path.',
  'Total cases 1840, passed 1832, failed 6, skipped 2.',
  'Meeting on Thursday at 11:00 in room 4B with the design team.',
  'Agenda: release dates, support rotation, budget for Q3.',
  'They want the export to keep the column order.',
  'The old format should stay available until June.',
  'Two people are on leave in the second week of May.',
  'Next steps: send the draft to Anna, then book the room.',
  'Tag the build and upload the installer to the mirror.',
  'Update the status page at 09:00 on the release day.',
  'Archive the logs of the test run in the shared folder.',
  'Revenue grew 14 percent against the same quarter last year.',
  'Support tickets dropped from 5531 to 4120 after the fixes.',
  'Should we move the offsite to May or keep it in April?',
  'Who owns the migration of the billing server?',
  'Tuesday 14:00 review of the mockups with the design team.',
  'Wednesday 09:00 call with the Berlin office about the contract.',
  'Thanks for all the work this quarter, it was a busy one.',
  'Invoice 2291 is attached; payment is due in thirty days.',
  'Flight options to Berlin: 07:40 direct or 10:15 via Vienna.',
  'The printer on the third floor is offline again.',
  'Weekly digest: 12 new posts and 3 comments on your notes.',
  'Hotel confirmation 88123 for two nights from Sunday.',
];
const RUSSIAN = [
  'Ветка выпуска создана в понедельник, первая сборка прошла.',
  'Проверить перевод на русский язык в окне настроек.',
  'Обновить документацию для администраторов до пятницы.',
  'Всего тестов 1840, успешно 1832, с ошибками 6, пропущено 2.',
  'Повестка: сроки выпуска, дежурства поддержки, бюджет.',
  'Клиент просит сохранить порядок столбцов при выгрузке.',
  'Старый формат нужно оставить до конца июня.',
  'Сервер сборки перегружен по вечерам, нужен второй.',
  'Следующий шаг: отправить черновик Анне и забронировать зал.',
  'Сообщить службе поддержки о новых настройках входа.',
  'Проверить, что старые ключи лицензий продолжают работать.',
  'Отправить письмо клиентам на английском и на русском.',
  'Отчёт почти готов, осталось проверить таблицы.',
  'Согласовать выводы с отделом продаж до конца недели.',
  'Встреча с поставщиками в переговорной на втором этаже.',
  'Миграция сервера назначена на субботу, с 10:00 до 14:00.',
  'Склад на Садовой закрыт до понедельника.',
  'Доставка по городу бесплатно при заказе от 3000 рублей.',
  'Срок сдачи отчёта за третий квартал: пятница, 18:00.',
  'Договор на подпись лежит в общей папке отдела.',
  'План работ на неделю обсудим на планёрке во вторник.',
  'Заявка на отпуск с 12 по 26 июля согласована.',
  'Фотографии с конференции выложены в общий альбом.',
  'Список покупок для офиса: бумага, картриджи, кофе.',
  'Проверка сервера завершена, ошибок не найдено.',
  'Перевод настроек проверен, замечаний нет.',
  'Сборка 5120 снова зелёная, можно ставить метку.',
  'Оплата счёта 2291 прошла в среду утром.',
];
// Each window's app and title.
const WINDOWS = [
  ['Notes', 'Release notes'], ['Заметки', 'Совещание'], ['Mail', 'Inbox'], ['Почта', 'Входящие'],
  ['Editor', 'Draft.txt'], ['Документы', 'Отчёт за март'], ['Tasks', 'This week'],
  ['Задачи', 'План работ'], ['Calendar', 'Thursday'], ['Календарь', 'Пятница'],
  ['Messages', 'Design team'], ['Сообщения', 'Отдел продаж'], ['Reader', 'Quarterly report'],
  ['Книги', 'Договор'], ['Journal', 'Trip to Berlin'], ['Журнал', 'Склад'],
];
// The text area's place in its window, in points, and how the simulated Mac draws its text
// (DejaVu Sans at 13 points).
const INSET = { left: 16, top: 36, right: 16, bottom: 8 };
const LINE_PT = 15;
const CHAR_PT = 7.2;
// Lines of a window, at most: several, as 16 windows' fit the capture deadline on two cores.
const MOST_LINES = 6;

// Window `i`'s language: mixed lines, English, Russian, in turn.
const linesOf = (i) => {
  const from = (pool) => pool.map((_, k) => pool[(k + 5 * i) % pool.length]);
  if (i % 3 === 1) return from(ENGLISH);
  if (i % 3 === 2) return from(RUSSIAN);
  return from(ENGLISH).flatMap((line, k) => [line, from(RUSSIAN)[k]]);
};
// The first line, which the scene's steps change: the revision and when it was saved.
const header = (i, revision) => {
  const time = `${9 + (revision % 9)}:${String((revision * 7 + i * 13) % 60).padStart(2, '0')}`;
  return i % 3 === 2 ? `Версия ${revision}, сохранено в ${time}` :
    `Revision ${revision}, saved at ${time}`;
};
// Window `i`'s text at `revision`: as many lines as its area of `w` x `h` points shows, up to
// MOST_LINES, each cut at a word to fit its width.
const textOf = (i, revision, w, h) => {
  const chars = Math.floor((w - INSET.left - INSET.right - 16) / CHAR_PT);
  const count = Math.min(Math.floor((h - INSET.top - INSET.bottom - 8) / LINE_PT), MOST_LINES);
  const fit = (line) => {
    if (line.length <= chars) return line;
    const cut = line.slice(0, chars + 1);
    return cut.slice(0, Math.max(cut.lastIndexOf(' '), 1));
  };
  const lines = linesOf(i);
  return [header(i, revision), ...Array.from({ length: count - 1 }, (_, k) => fit(lines[k % lines.length]))]
    .join('\n');
};

// `n` windows tiled in `cols` columns over `area` [x, y, w, h], below `top` points; each a little
// wider than its column, so that it lies over its right neighbour's frame.
const tiles = (n, cols, [x, y, w, h], top) => {
  const rows = Math.ceil(n / cols);
  const cw = Math.floor(w / cols), ch = Math.floor((h - top) / rows);
  return Array.from({ length: n }, (_, k) => {
    const left = x + (k % cols) * cw + 2, upper = y + top + Math.floor(k / cols) * ch + 2;
    return [left, upper, Math.min(cw + 8, x + w - left - 2), ch - 4];
  });
};
const COLUMNS = { 1: 1, 3: 3, 6: 3, 8: 4, 12: 4, 16: 4 };
// Below the main display's menu bar.
const MENU_PT = 28;
const MAIN = { id: 1, bounds: [0, 0, 1440, 900], scale: 2 };
const SECOND = { id: 2, bounds: [1440, 0, 1280, 800], scale: 1 };

// A scene of windows at `bounds`, front to back, whose script's first step changes window
// `changed`'s first line and its second every window's.
const windowsScene = (displays, bounds, changed) => {
  const text = (i, revision) => textOf(i, revision, bounds[i][2], bounds[i][3]);
  const apps = bounds.map((b, i) => ({
    name: WINDOWS[i][0],
    bundle_id: `com.example.bench${i}`,
    windows: [{
      number: 700 + i, title: WINDOWS[i][1], bounds: b,
      elements: [{ kind: 'text_area', name: `text${i}`, title: 'Text', value: text(i, 1),
        frame: [INSET.left, INSET.top, b[2] - INSET.left - INSET.right, b[3] - INSET.top - INSET.bottom] }],
    }],
  }));
  return {
    displays, pointer: [720, 899], apps, order: bounds.map((_, i) => 700 + i), frontmost: apps[0].name,
    script: [
      [{ element: `text${changed}`, set: { AXValue: text(changed, 2) } }],
      bounds.map((_, i) => ({ element: `text${i}`, set: { AXValue: text(i, 3) } })),
    ],
  };
};

// The screens read whole: each its name, its region and a scene per round (another window
// changed in each).
const screens = [
  ...[1, 3, 6, 8, 12, 16].map((n) => ({
    name: `${n} window${n > 1 ? 's' : ''}`, region: '0,0,1440,900',
    scene: (round) => windowsScene([MAIN], tiles(n, COLUMNS[n], MAIN.bounds, MENU_PT), (round * 5) % n),
  })),
  {
    name: '2 displays, 4+2', region: '0,0,2720,900',
    scene: (round) => windowsScene([MAIN, SECOND],
      [...tiles(4, 2, MAIN.bounds, MENU_PT), ...tiles(2, 2, SECOND.bounds, 0)], (round * 5) % 6),
  },
];
const sceneFile = (scene, name) => {
  const path = join(work, `${name}.json`);
  writeFileSync(path, JSON.stringify(scene, null, 1));
  return path;
};

// ---- Servers ----

// A fresh server showing the scene file, connected; its `step()` plays the scene's next step.
async function serve(build, scene) {
  const root = mkdtempSync(join(work, 'root-'));
  const child = started(spawn(build.binary, ['serve'], {
    env: { ...process.env, PAVONIX_ROOT: root, HOME: root, PAVONIX_PORT: '0', PAVONIX_SCENE: resolve(scene) },
    stdio: ['ignore', 'ignore', 'pipe'],
  }));
  let text = '';
  child.stderr.on('data', (d) => { text += d; });
  const exited = new Promise((done) => child.on('exit', done));
  const played = () => (text.match(/Simulated Mac: played scene step/g) ?? []).length;
  for (let i = 0; i < 400; ++i) {
    const url = text.match(/http:\/\/127\.0\.0\.1:\d+\/mcp/);
    if (url && existsSync(join(root, '.mcp_key'))) {
      const key = readFileSync(join(root, '.mcp_key'), 'utf8').trim();
      const [s] = await connectServers([child.pid, url[0], key], () => ({}));
      return {
        ...s,
        step: async () => {
          const before = played();
          child.kill('SIGUSR1');
          while (played() === before) {
            if (/no scene step left/.test(text)) throw new Error('no scene step left');
            await sleep(5);
          }
        },
        stop: async () => {
          const used = cpu(child.pid);
          await s.client.close();
          child.kill('SIGINT');
          await exited;
          rmSync(root, { recursive: true, force: true });
          return used;
        },
      };
    }
    await sleep(25);
  }
  throw new Error(`${build.name} did not start: ${text}`);
}

// Processor time of the servers that have stopped, for the share others took.
let serversCpu = 0;
const stop = async (s) => { serversCpu += await s.stop(); };

// One call: wall and server processor time in ms, whether it ended at the capture deadline, its
// recognised rows.
async function call(s, tool, args) {
  const before = cpu(s.pid);
  const start = now();
  const r = await s.client.callTool({ name: tool, arguments: { ocr: true, ...args } });
  const wall = now() - start;
  const text = r.content[0]?.text ?? '';
  if (r.isError && !DEADLINE.test(text)) throw new Error(`${tool} ${JSON.stringify(args)}: ${text}`);
  const rows = [...text.matchAll(/^ {2}OCR "((?:[^"\\]|\\.)*)"/gm)].map((m) => m[1]);
  return { wall, cpu: cpu(s.pid) - before, deadline: DEADLINE.test(text), rows };
}

// Quiet: no more than a clock tick of processor time over this long (a read past the deadline
// goes on until it stops).
const QUIET_MS = 500;
const untilQuiet = async (s, most = 30000) => {
  const start = now();
  let since = start, was = cpu(s.pid);
  while (now() - start < most) {
    await sleep(50);
    const c = cpu(s.pid);
    if (c - was > 10) {
      was = c;
      since = now();
    } else if (now() - since >= QUIET_MS) return;
  }
};
// The most resident memory the server has held, in MiB.
const peak = (s) =>
  Number(readFileSync(`/proc/${s.pid}/status`, 'utf8').match(/VmHWM:\s+(\d+)/)[1]) / 1024;

// Results by shape, then by build: lists of calls.
const tables = { screens: new Map(), regions: new Map(), peaks: new Map() };
const record = (table, shape, b, t) => {
  if (!tables[table].has(shape)) tables[table].set(shape, builds.map(() => []));
  tables[table].get(shape)[b].push(t);
};
// The builds' order in round `round`: each goes first in turn.
const turn = (round) => builds.map((_, j) => (round + j) % builds.length);

// ---- 1. Whole screens ----

// Each build in turn runs a fresh server through the round's reads one right after another, as
// an agent reads, acts and reads again: a second's quiet lets the simulated Mac drop the frames it
// painted (base/spare_memory.h), and the next read paints them again.
for (const screen of parts.includes('screens') ? screens : []) {
  for (let round = 0; round < rounds; ++round) {
    const scene = sceneFile(screen.scene(round), `${screen.name}-${round}`.replace(/\W+/g, '-'));
    for (const b of turn(round)) {
      const s = await serve(builds[b], scene);
      const read = async (shape) =>
        record('screens', `${screen.name} ${shape}`, b, await call(s, 'read_text', { region: screen.region }));
      await read('first');
      await read('unchanged');
      await s.step();
      await read('one changed');
      await s.step();
      await read('cold');
      await read('unchanged');
      await stop(s);
    }
  }
}

// ---- 2. Regions not read before ----

const scenePath = (name) => resolve('tests/e2e/scenes', name);
const shown = (name) => JSON.parse(readFileSync(scenePath(name), 'utf8'));
// The global frame of the element of window `number` that `pick` picks, as [l, t, r, b].
const frameOf = (name, number, pick) => {
  const w = shown(name).apps.flatMap((a) => a.windows).find((x) => x.number === number);
  const [fx, fy, fw, fh] = w.elements.find(pick).frame;
  const [x, y] = w.bounds;
  return [x + fx, y + fy, x + fx + fw, y + fy + fh];
};
const notesLabel = frameOf('notes.json', 401, (e) => e.value === 'All Notes');
const note = frameOf('notes.json', 401, (e) => e.title === 'Note');
const regions = [
  { name: '"All Notes" label', scene: 'notes.json', box: notesLabel },
  // The note's third line, "The release branch was cut on Monday; ..." (its second is empty).
  { name: 'a line of the note', scene: 'notes.json', box: [note[0], note[1] + 29, note[2], note[1] + 45] },
  { name: 'comments box', scene: 'notes.json', box: frameOf('notes.json', 401, (e) => e.title === 'Comments') },
  { name: 'OK button (English dialog)', scene: 'dialog-over-document.json',
    box: frameOf('dialog-over-document.json', 601, (e) => e.name === 'ok601') },
];
// A first read elsewhere on each server (the recogniser's data, the first capture), on rows of
// its own: the notes' tasks' last lines, the document's first line.
const WARM = { 'notes.json': '900,700,1400,760', 'dialog-over-document.json': '130,135,780,165' };
const readings = new Map();
for (const scene of parts.includes('regions') ? Object.keys(WARM) : []) {
  for (let round = 0; round < rounds; ++round) {
    for (const b of turn(round)) {
      const s = await serve(builds[b], scenePath(scene));
      await call(s, 'read_text', { region: WARM[scene] });
      for (const r of regions.filter((x) => x.scene === scene)) {
        // Its top edge moved up a point more each round: a picture not read before.
        const [l, t, rt, bt] = r.box;
        const read = await call(s, 'read_text', { region: `${l},${t - round - 1},${rt},${bt}` });
        record('regions', r.name, b, read);
        if (!readings.has(r.name)) readings.set(r.name, builds.map(() => new Set()));
        readings.get(r.name)[b].add(read.rows.join(' | ') || '(nothing)');
      }
      await stop(s);
    }
  }
}

// ---- 3. Peaks ----

// Calls of a shape on one server, each a picture not read before: what the recogniser keeps
// grows over the first few.
const PEAK_CALLS = 4;
// The front window's region with its top edge `k` points down (the window whole at 0).
const frontMoved = (scene) => (k) => (k ? { region: frontWindow(scene, k) } : {});
// A region with its top edge `k` points up.
const moved = ([l, t, r, b]) => (k) => ({ region: `${l},${t - k},${r},${b}` });
const peaks = [
  { name: 'report.json screen, to the deadline', scene: resolve('bench/scenes/report.json'),
    tool: 'screen', args: () => ({}) },
  { name: 'notes window screen', scene: scenePath('notes.json'), tool: 'screen',
    args: frontMoved(scenePath('notes.json')) },
  { name: 'mail window screen', scene: scenePath('mail.json'), tool: 'screen',
    args: frontMoved(scenePath('mail.json')) },
  // The whole screen read, its top edge down a point each further call.
  ...[1, 16].map((n) => ({
    name: `${n} window${n > 1 ? 's' : ''}, whole screen`, tool: 'read_text',
    scene: sceneFile(windowsScene([MAIN], tiles(n, COLUMNS[n], MAIN.bounds, MENU_PT), 0), `peak-${n}`),
    args: (k) => ({ region: `0,${k},1440,900` }),
  })),
  { name: 'mail, whole screen', scene: scenePath('mail.json'), tool: 'read_text',
    args: (k) => ({ region: `0,${k},1440,900` }) },
  { name: 'small region: "All Notes"', scene: scenePath('notes.json'), tool: 'read_text',
    args: moved(notesLabel) },
  { name: 'small region: OK button', scene: scenePath('dialog-over-document.json'), tool: 'read_text',
    args: moved(regions[3].box) },
];
for (const p of parts.includes('peaks') ? peaks : []) {
  for (let round = 0; round < rounds; ++round) {
    for (const b of turn(round)) {
      const s = await serve(builds[b], p.scene);
      const t = await call(s, p.tool, p.args(0));
      await untilQuiet(s);
      record('peaks', `${p.name}, 1 call`, b, { ...t, peak: peak(s) });
      const more = [];
      for (let k = 1; k < PEAK_CALLS; ++k) more.push(await call(s, p.tool, p.args(k)));
      await untilQuiet(s);
      for (const m of more) record('peaks', `${p.name}, ${PEAK_CALLS} calls`, b, { ...m, peak: peak(s) });
      await stop(s);
    }
  }
}

// ---- The tables ----

const ms = (x) => x.toFixed(0);
const ratio = (a, b) => (b > 0 ? `${(a / b).toFixed(2)}x` : '-');
// Prints rows of cells, each column as wide as its widest cell.
const columns = (rows) => {
  const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => r[c].length)));
  for (const r of rows) console.log(r.map((cell, c) => cell.padEnd(widths[c])).join('  ').trimEnd());
};
// A table of `shapes` (shape -> each build's calls): per build the median (fewest-most) of the
// wall time, or of the peak with the wall time beside it, and the processor time; this build's
// over each other's; and per build the calls that ended at the capture deadline.
const print = (title, shapes, withPeak) => {
  if (shapes.size === 0) return;
  console.log(`\n${title}`);
  const spread = (xs) => `${ms(median(xs))} (${ms(Math.min(...xs))}-${ms(Math.max(...xs))})`;
  const of = (ts, key) => median(ts.map((t) => t[key]));
  const cell = (ts) => (withPeak ? `${spread(ts.map((t) => t.peak))} MiB, wall ${ms(of(ts, 'wall'))}` :
    spread(ts.map((t) => t.wall))) + ` cpu ${ms(of(ts, 'cpu'))}`;
  const rows = [['', ...builds.map((b) => b.name), ...builds.slice(1).map((b) => `this/${b.name}`),
    'deadline']];
  for (const [shape, per] of shapes) {
    rows.push([shape, ...per.map(cell), ...per.slice(1).map((theirs) => (withPeak ?
      `${ratio(of(per[0], 'peak'), of(theirs, 'peak'))}` :
      `${ratio(of(per[0], 'wall'), of(theirs, 'wall'))} (cpu ${ratio(of(per[0], 'cpu'), of(theirs, 'cpu'))})`)),
    per.map((ts) => `${ts.filter((t) => t.deadline).length}/${ts.length}`).join(' ')]);
  }
  columns(rows);
};
console.log(`builds: ${builds.map((b) => `${b.name} = ${b.binary}`).join('; ')}`);
print('Whole screen, read_text {"ocr":true,"region":SCREEN}: wall ms median (min-max), server cpu ms ' +
  'median; this/other: wall (cpu) medians; deadline: calls that ended with the capture deadline',
tables.screens, false);
print('Regions not read before, read_text {"ocr":true,"region":...}, the top edge up a point each round: ' +
  'wall ms median (min-max), server cpu ms median', tables.regions, false);
if (readings.size) {
  console.log('What each build read there (its rows, | between; readings that differ between ' +
    'calls, // between):');
  columns([...readings].flatMap(([shape, per]) =>
    builds.map((b, i) => ['', shape, b.name, [...per[i]].join(' // ')])));
}
print(`Peak RSS of a fresh server once quiet after its first call, and after ${PEAK_CALLS} calls each on a ` +
  'picture not read before: MiB median (min-max), wall and cpu ms medians of those calls', tables.peaks, true);

// What other processes took of these processors while this ran: their busy time less this
// driver's and its servers'.
const mine = serversCpu + (process.cpuUsage().user + process.cpuUsage().system) / 1000;
const elapsed = now() - began.wall;
const others = Math.max(busy() - began.busy - mine, 0);
console.log(`\nprocessors ${processors.join(',')}: ${(elapsed / 1000).toFixed(0)} s; this run's ` +
  `servers and driver ${(100 * mine / (elapsed * processors.length)).toFixed(0)}% of them, other ` +
  `processes ${(100 * others / (elapsed * processors.length)).toFixed(0)}%`);
