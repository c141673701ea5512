// Driver of bench/run-deadline: `screen` with text recognition on a scene's front window against
// the capture deadline. For each of STARTS starts, each build in turn (the order alternating)
// starts a fresh `pavonix serve` on the processors this driver may run on and makes its first
// call; then CALLS more on the window as it is, and CALLS on a region of it whose top edge moves
// a point each time, so that every one is a picture not read before, the window's text whole.
// Each call is timed by the wall clock and by the processor time its server spent meanwhile.
// Prints per build the first calls' times, the median and slowest of each kind of later call,
// the calls that ended with the deadline's sentence instead of the text, and the server's
// processor time per read of a new picture (the median of the moved regions), with that of each
// of its threads that read text (from /proc, sampled during the call).
// Usage: node bench/deadline.mjs STARTS CALLS SCENE BINARY [BASELINE]
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { started } from './children.mjs';
import { connectServers, cpu, frontWindow, median, threadsDuring } from './servers.mjs';

const [startsText, callsText, scene, ...binaries] = process.argv.slice(2);
const starts = Number(startsText);
const calls = Number(callsText);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// A fresh server showing the scene; its PID URL KEY, and a way to stop it.
async function serve(binary) {
  const root = mkdtempSync(join(tmpdir(), 'pavonix-deadline-'));
  const child = started(spawn(binary, ['serve'], {
    env: { ...process.env, PAVONIX_ROOT: root, HOME: root, PAVONIX_PORT: '0',
      PAVONIX_SCENE: resolve(scene) },
    stdio: ['ignore', 'ignore', 'pipe'],
  }));
  let text = '';
  child.stderr.on('data', (d) => { text += d; });
  const exited = new Promise((done) => child.on('exit', done));
  for (let i = 0; i < 400; ++i) {
    const url = text.match(/http:\/\/127\.0\.0\.1:\d+\/mcp/);
    if (url && existsSync(join(root, '.mcp_key'))) {
      const key = readFileSync(join(root, '.mcp_key'), 'utf8').trim();
      return {
        triple: [child.pid, url[0], key],
        stop: async () => {
          child.kill('SIGINT');
          await exited;
          rmSync(root, { recursive: true, force: true });
        },
      };
    }
    await sleep(25);
  }
  throw new Error(`the server did not start: ${text}`);
}

// A thread that ran at least this share of the busiest one's time during a call read text;
// the others only served the call.
const READER_SHARE = 0.1;

// One call: its wall time and the server's processor time in ms, its readers' processor times
// (busiest first), and its answer.
async function call(s, args) {
  const before = cpu(s.pid);
  const start = process.hrtime.bigint();
  const { result: r, ran } = await threadsDuring(s.pid,
    () => s.client.callTool({ name: 'screen', arguments: { ocr: true, ...args } }));
  const wall = Number(process.hrtime.bigint() - start) / 1e6;
  return { wall, cpu: cpu(s.pid) - before, readers: ran.filter((ms) => ms >= ran[0] * READER_SHARE),
    answered: !r.isError, text: r.content[0].text };
}

const builds = binaries.map((binary, i) => ({
  name: i === 0 ? 'this build' : 'baseline', binary,
  first: [], same: [], changed: [], missed: 0, failed: [],
}));
const count = (b, kind, t) => {
  b[kind].push(t);
  if (t.answered) return;
  if (/did not complete/.test(t.text)) ++b.missed;
  else b.failed.push(t.text);
};
for (let n = 0; n < starts; ++n) {
  for (let j = 0; j < builds.length; ++j) {
    const b = builds[(n + j) % builds.length];
    const server = await serve(b.binary);
    const [s] = await connectServers(server.triple, () => ({}));
    count(b, 'first', await call(s, {}));
    for (let k = 0; k < calls; ++k) count(b, 'same', await call(s, {}));
    for (let k = 1; k <= calls; ++k)
      count(b, 'changed', await call(s, { region: frontWindow(scene, k) }));
    await s.client.close();
    await server.stop();
  }
}

const seconds = (ms) => (ms / 1000).toFixed(2);
const spread = (ts) => {
  const walls = ts.map((t) => t.wall);
  return `median ${seconds(median(walls))}, slowest ${seconds(Math.max(...walls))} s`;
};
// The readers' processor times per new picture: the median of each call's busiest, of its next,
// and so on; and, where each call had two, how far apart they are (the median). More readers than
// two get a part each, a small one too: how far apart they are says nothing then.
const readers = (ts) => {
  const count = Math.min(...ts.map((t) => t.readers.length));
  const each = Array.from({ length: count }, (_, k) => median(ts.map((t) => t.readers[k])).toFixed(0));
  const two = ts.every((t) => t.readers.length === 2);
  const apart = two ? median(ts.map((t) => t.readers[0] / t.readers[1] - 1)) : 0;
  return `readers' cpu ${each.join(' and ')} ms` +
    (two ? `, the busier ${(100 * apart).toFixed(0)}% over the other` : '');
};
for (const b of builds) {
  const answered = b.changed.filter((t) => t.answered);
  const read = answered.map((t) => t.cpu);
  const all = b.first.length + b.same.length + b.changed.length;
  console.log(`  ${b.name}: first ${b.first.map((t) => seconds(t.wall)).join(' ')} s; ` +
    `again ${spread(b.same)}; a new picture ${spread(b.changed)}; ` +
    `${b.missed} of ${all} past the deadline; ` +
    `server cpu per new picture ${read.length ? median(read).toFixed(0) : '-'} ms` +
    (answered.length ? `, ${readers(answered)}` : ''));
  for (const text of b.failed) console.log(`    failed: ${text}`);
}
