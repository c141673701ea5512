// Soak for bench/run-soak. This process, the judge, runs the cases one after another, each
// against a `pavonix serve` of its own on 127.0.0.1. A case's load runs in processes of its
// own, so that what is measured is the server and not the client; a poller process meanwhile
// asks /health every 0.5 s and calls `wait` back to back in a session of its own. A case fails
// when the server dies, when its load or the poller meets a failure, when the server's RSS
// SETTLE after the load ended (the poller still running) is over the bound, when its peak is
// over the case's own bounds, or when an interrupt then does not end the server in time.
// Before the cases: 30 kill -9s while notes are written, one of them through a link into another
// folder, each followed by a start on the same folder; the next start must leave no temporary
// file of a killed writer, and the linked file must keep its mode and owner (run as the
// superuser, it is another user's, as a system service may write a person's file).
// Usage: node bench/soak.mjs BINARY [SECONDS] [CASE...]
//   SECONDS: how long each timed case loads the server (default 30); CASE: run only these
//   (`kills` alone: only the kill -9s).
//   PAVONIX_SOAK_BOUND_MIB: the RSS bound (default 64); `none` judges no memory figure (for
//   the sanitized build, whose allocator keeps what it frees).
import { spawn } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { started } from './children.mjs';
import { chmodSync, chownSync, closeSync, existsSync, lstatSync, mkdirSync, mkdtempSync, openSync,
  readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';

const SELF = fileURLToPath(import.meta.url);
const MIB = 1024 * 1024;
// After the load has ended: how long the server has to give memory back, and how much it may
// keep then.
const SETTLE = 30_000;
// kill -9s while notes are written, before the cases.
const KILLS = 30;
// A user other than the superuser, whose file the server writes through a link.
const ANOTHER_USER = 4321;
const BOUND_MIB = process.env.PAVONIX_SOAK_BOUND_MIB === 'none' ? Infinity
  : Number(process.env.PAVONIX_SOAK_BOUND_MIB || 64);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const range = (n) => [...Array(n).keys()];

// ================================================================================================
// The load side: what runs in the load and poller processes, against one server.

// The server and this process's share of the case, from the judge.
const ctx = process.env.PAVONIX_SOAK ? JSON.parse(process.env.PAVONIX_SOAK) : {};
const host = '127.0.0.1';

// ---- one HTTP request, bounded in time ----
const agent = new http.Agent({ keepAlive: true, maxSockets: 64 });
function request(method, path, headers, body, timeoutMs = 30000, via = agent) {
  return new Promise((resolve) => {
    const req = http.request({ host, port: ctx.port, method, path, headers, agent: via }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers,
        body: Buffer.concat(chunks).toString() }));
      res.on('error', (e) => resolve({ error: e.code || e.message }));
    });
    req.setTimeout(timeoutMs, () => { req.destroy(new Error('hang')); });
    req.on('error', (e) => resolve({ error: e.message === 'hang' ? 'hang' : (e.code || e.message) }));
    req.end(body);
  });
}
const mcpHeaders = (session) => ({
  Authorization: `Bearer ${ctx.key}`, 'Content-Type': 'application/json',
  Accept: 'application/json, text/event-stream', ...(session ? { 'Mcp-Session-Id': session } : {}),
});
const rpc = (id, method, params) => JSON.stringify({ jsonrpc: '2.0', id, method, ...(params ? { params } : {}) });
// The JSON-RPC message of an answer, as JSON or as one event.
const message = (r) => {
  try {
    if ((r.headers['content-type'] || '').startsWith('text/event-stream')) {
      const data = r.body.split('\n').filter((l) => l.startsWith('data: ')).map((l) => l.slice(6));
      return data.length === 1 ? JSON.parse(data[0]) : null;
    }
    return JSON.parse(r.body);
  } catch { return null; }
};

async function openSession(name) {
  const r = await request('POST', '/mcp', mcpHeaders(), rpc(1, 'initialize', {
    protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name, version: '1' } }));
  const session = r.headers?.['mcp-session-id'];
  if (r.status !== 200 || !session) return null;
  await request('POST', '/mcp', mcpHeaders(session), JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }));
  return session;
}

// One tool call in its own session's order; gives the answer's text (or the failure) and ms.
async function callTool(session, id, name, args, timeoutMs = 120000) {
  const started = Date.now();
  const r = await request('POST', '/mcp', mcpHeaders(session),
    rpc(id, 'tools/call', { name, arguments: args }), timeoutMs);
  const ms = Date.now() - started;
  if (r.error) return { failure: r.error, ms };
  const m = message(r);
  if (r.status !== 200 || !m) return { failure: `status ${r.status}`, ms };
  if (m.error) return { failure: `rpc ${m.error.code}`, text: m.error.message, ms };
  const text = (m.result?.content || []).filter((c) => c.type === 'text').map((c) => c.text).join('\n');
  return { text, isError: !!m.result?.isError, ms };
}

// Bytes on a connection of their own; gives the answer's status, 'closed' or 'hang'.
function raw(bytes, timeoutMs = 15000) {
  return new Promise((resolve) => {
    const s = net.connect(ctx.port, host);
    let got = '';
    const timer = setTimeout(() => { s.destroy(); resolve('hang'); }, timeoutMs);
    s.on('data', (d) => { got += d; });
    s.on('error', () => {});
    s.on('close', () => {
      clearTimeout(timer);
      const m = got.match(/^HTTP\/1\.[01] (\d{3})/);
      resolve(m ? m[1] : 'closed');
    });
    s.on('connect', () => { s.write(bytes); s.end(); });
  });
}

// What a load process tells the judge: outcomes by kind, failures by kind, slowest answers.
const report = { outcomes: {}, failures: {}, slowest: {} };
const note = (what) => { report.outcomes[what] = (report.outcomes[what] || 0) + 1; };
const fail = (what) => { report.failures[what] = (report.failures[what] || 0) + 1; };
const took = (what, ms) => { report.slowest[what] = Math.max(report.slowest[what] || 0, ms); };
// A call's outcome: `ok` when it is what the case expects, a failure otherwise.
const outcome = (what, r, ok = (x) => !x.failure && !x.isError) => {
  const text = r.failure || (r.isError ? `failed (${r.text.split('\n')[0].slice(0, 80)})` : 'answered');
  (ok(r) ? note : fail)(`${what}: ${text}`);
  if (r.ms !== undefined) took(what, r.ms);
};

// ---- pictures and files the cases send ----

// A PNG of `width` x `height` zero pixels (`channels` 1 or 4): small, and as large as it
// declares once decoded.
function zeroPng(width, height, channels) {
  const crcTable = range(256).map((n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b) => { let c = 0xffffffff; for (const x of b) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = channels === 4 ? 6 : 0;
  // Every row: filter 0 and zeros.
  const rows = Buffer.alloc((width * channels + 1) * height);
  const idat = zlib.deflateSync(rows, { level: 9 });
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', idat), chunk('IEND', Buffer.alloc(0))]);
}

// A progressive grey JPEG whose coefficients are all zero: its DC scan, then `scans` end-of-band
// scans of band 1, the same one again and again. Small, and as costly as its size and scans.
function progressiveJpeg(width, height, scans) {
  const bytes = [0xff, 0xd8];
  const segment = (marker, body) => bytes.push(0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 0xff, ...body);
  segment(0xdb, [0, ...Array(64).fill(1)]);
  segment(0xc2, [8, height >> 8, height & 0xff, width >> 8, width & 0xff, 1, 1, 0x11, 0]);
  // DC: "0" for a difference of 0. AC: end-of-band runs of 2^r blocks, symbol r << 4, code r.
  const ac = [0x10, 0, 0, 0, 15, ...Array(12).fill(0), ...range(15).map((r) => r << 4)];
  segment(0xc4, [0x00, 1, ...Array(15).fill(0), 0, ...ac]);
  const blocks = Math.ceil(width / 8) * Math.ceil(height / 8);
  let data = [], bits = 0, used = 0;
  const put = (value, length) => {
    for (let i = length - 1; i >= 0; --i) {
      bits = (bits << 1) | ((value >> i) & 1);
      if (++used === 8) { data.push(bits & 0xff); if ((bits & 0xff) === 0xff) data.push(0); bits = 0; used = 0; }
    }
  };
  const flush = () => { if (used) put(0xff, 8 - used); };
  const scan = (ss, se) => { segment(0xda, [1, 1, 0, ss, se, 0]); for (const b of data) bytes.push(b); data = []; };
  for (let i = 0; i < blocks; ++i) put(0, 1);
  flush();
  scan(0, 0);
  for (let left = blocks; left > 0;) {
    let r = 0;
    while (r < 14 && (2 << r) <= left) ++r;
    put(r, 4); put(0, r); left -= 1 << r;
  }
  flush();
  const bandData = data;
  for (let s = 0; s < scans; ++s) { data = bandData.slice(); scan(1, 1); }
  bytes.push(0xff, 0xd9);
  return Buffer.from(bytes);
}

// A folder of this process's own for files it hands the server, removed when it ends.
let scratch;
const scratchFile = (name, bytes) => {
  scratch ||= mkdtempSync(path.join(os.tmpdir(), 'pavonix-soak-'));
  const file = path.join(scratch, name);
  writeFileSync(file, bytes);
  return file;
};
// A file of the server's apps folder with `text()`, written by worker 0 and published whole;
// the other workers wait for it.
async function appsFile(name, text) {
  const dir = path.join(ctx.dir, 'apps');
  const file = path.join(dir, name);
  if (ctx.worker === 0 && !existsSync(file)) {
    mkdirSync(dir, { recursive: true });
    writeFileSync(`${file}.part`, text());
    // Published whole, as the server's own writes are: the other workers wait for the name.
    writeFileSync(file, readFileSync(`${file}.part`));
    rmSync(`${file}.part`);
  }
  while (!existsSync(file)) await sleep(50);
}
// An app's notes file of `bytes`; gives the app's name once the file is there.
async function notesFile(app, bytes) {
  await appsFile(`${app}.exe.md`, () => `# ${app}\n\n${'notes line of the soak\n'.repeat(Math.ceil(bytes / 22))}`);
  return app;
}
// An app's recipes file, hand-edited or synced, with one recipe whose description is `bytes`
// long; gives the app's name once the file is there.
async function recipesFile(app, bytes) {
  const about = 'about the recipe of the soak '.repeat(Math.ceil(bytes / 29));
  await appsFile(`${app}.exe.recipes.json`, () => JSON.stringify({
    'the soak': { about, steps: [{ press: 'cmd+s' }], saved: '2026-01-01', runs: 0 } }));
  return app;
}

// Sessions of this worker, `count` in all across the case's processes.
const mySessions = (count, name) =>
  Promise.all(range(count).filter((i) => i % ctx.workers === ctx.worker)
    .map((i) => openSession(`${name}-${i}`)));
// Runs `body` for each session at once; a session that did not open is a failure.
const inEach = async (sessions, body) => {
  await Promise.all(sessions.map((s, i) => (s ? body(s, i) : fail('no session'))));
};

// ================================================================================================
// The cases. Each is its load, run in `processes` processes at once (ctx.worker of ctx.workers,
// until ctx.end for a timed one); it counts what it meets with note, fail, took and outcome.
// `peak` bounds how much the server's RSS may grow over its RSS before the case (MiB), and
// `peakRss` the RSS itself (MiB); `server` gives its server these limits.

const CASES = {
  // Sessions calling light tools, and 4 MiB bodies two at a time in each process.
  load: { processes: 4, async run() {
    const worker = async (w) => {
      const session = await openSession(`soak-${w}`);
      if (!session) return fail('no session');
      for (let i = 2; Date.now() < ctx.end; ++i) {
        const body = i % 3 === 0 ? rpc(i, 'tools/list') : i % 3 === 1
          ? rpc(i, 'tools/call', { name: 'windows', arguments: {} }) : rpc(i, 'ping');
        const r = await request('POST', '/mcp', mcpHeaders(session), body);
        const m = r.error ? null : message(r);
        if (r.error) fail(`light: ${r.error}`);
        else if (r.status !== 200 || !m || m.id !== i || !('result' in m)) fail(`light: status ${r.status}`);
        else note('light: answered');
      }
      await request('DELETE', '/mcp', mcpHeaders(session));
    };
    const big = async () => {
      const session = await openSession('soak-big');
      if (!session) return fail('no session');
      const pad = 'x'.repeat(4 * MIB - 200);
      for (let i = 2; Date.now() < ctx.end; ++i) {
        // A ping: the activity log keeps a tool call's arguments, which is not what this measures.
        const r = await request('POST', '/mcp', mcpHeaders(session), rpc(i, 'ping', { pad }));
        if (r.error) fail(`big: ${r.error}`);
        else (r.status === 200 || r.status === 413 ? note : fail)(`big: status ${r.status}`);
      }
    };
    await Promise.all([...range(4).map(worker), big(), big()]);
  } },

  // Idle, dripping and stalled connections held open, while health and a ping are asked.
  flood: { processes: 1, async run() {
    const sockets = [];
    const openings = ['', 'GET /health HTTP/1.1\r\nHost: 127', `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${ctx.key}\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{`];
    for (let i = 0; i < 3000 && Date.now() < ctx.end; ++i) {
      const s = net.connect(ctx.port, host);
      s.on('error', () => {});
      s.on('close', () => note('closed by server'));
      const opening = openings[i % openings.length];
      if (opening) s.write(opening);
      sockets.push(s);
      if (i % 200 === 199) await sleep(10);
    }
    const drip = setInterval(() => {
      for (let i = 1; i < sockets.length; i += 3) if (!sockets[i].destroyed) sockets[i].write('a');
    }, 500);
    const session = await openSession('soak-flood');
    if (!session) fail('no session');
    while (Date.now() < ctx.end) {
      const started = Date.now();
      const h = await request('GET', '/health', {}, undefined, 10000);
      (h.status === 200 ? note : fail)(`health: ${h.error || h.status}`);
      if (session) {
        const p = await request('POST', '/mcp', mcpHeaders(session), rpc(2, 'ping'), 10000);
        (p.status === 200 ? note : fail)(`ping: ${p.error || p.status}`);
      }
      took('health and ping', Date.now() - started);
      await sleep(200);
    }
    clearInterval(drip);
    for (const s of sockets) s.destroy();
  } },

  // Malformed requests, each on its own connection, answered or closed in time.
  fuzz: { processes: 2, async run() {
    let seed = 12345 + ctx.worker;
    const rand = (n) => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % n; };
    const junk = (n) => Buffer.from(range(n).map(() => rand(256)));
    const session = await openSession('soak-fuzz');
    const auth = `Authorization: Bearer ${ctx.key}\r\n`;
    const sid = session ? `Mcp-Session-Id: ${session}\r\n` : '';
    const post = (extra, body) => `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n${auth}${sid}Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n${extra}\r\n${body}`;
    const json = ['{', '[]', '{"jsonrpc":"2.0"}', 'null', '"x"', '{"jsonrpc":"2.0","id":{},"method":1}',
      '['.repeat(5000), '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":7}}',
      '{"jsonrpc":"2.0","id":1,"method":"nope"}', '\u0000\u00ff'];
    const malformed = () => {
      switch (rand(9)) {
        case 0: return junk(1 + rand(2000));
        case 1: return `GET /${junk(20).toString('hex')} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`;
        case 2: { const b = json[rand(json.length)]; return post(`Content-Length: ${Buffer.byteLength(b)}\r\n`, b); }
        case 3: return post(`Transfer-Encoding: ${['gzip', 'xchunked', 'identity', '', 'chunked, gzip'][rand(5)]}\r\n`, 'GET /health HTTP/1.1\r\n\r\n');
        case 4: return post('Transfer-Encoding: chunked\r\n', `zz\r\n${junk(50)}\r\n0\r\n\r\n`);
        case 5: return `GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX: ${'a'.repeat(70000 + rand(10000))}\r\n\r\n`;
        case 6: return post('Content-Length: 5\r\nContent-Length: 7\r\n', '{}');
        case 7: return `POST /mcp HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n${auth}Content-Length: 2\r\n\r\n{}`;
        default: return post(`Content-Length: -${rand(10)}\r\n`, '{}');
      }
    };
    for (let sent = 0; sent < 10000 && Date.now() < ctx.end;) {
      const batch = [];
      for (let i = 0; i < 32; ++i, ++sent) batch.push(raw(malformed()));
      for (const r of await Promise.all(batch)) (r === 'hang' ? fail : note)(r);
    }
  } },

  // Tool calls with large arguments, a batch that holds the input lock for a long time with
  // input calls of another session behind it, and picture bombs in answers: one role a process.
  heavy: { processes: 3, async run() {
    const end = Math.max(ctx.end, Date.now() + 90_000);
    const session = await openSession(`heavy-${ctx.worker}`);
    if (!session) return fail('no session');
    if (ctx.worker === 0) {
      // A batch that presses a key and then waits a minute for text that never comes: it
      // keeps the input lock all that time. Its wait times out, which fails the batch: an
      // answer all the same.
      for (let i = 100; Date.now() < end; ++i) {
        const r = await callTool(session, i, 'do', { steps: [{ press: { keys: 'right' } },
          { wait: { text: 'no such text anywhere', timeout: 60 } }], observe: false }, 180000);
        outcome('long batch', r, (x) => !x.failure);
      }
    } else if (ctx.worker === 1) {
      // Calls that produce input wait behind it a bounded time.
      await sleep(2000);
      for (let i = 100; Date.now() < end; ++i) {
        const r = await callTool(session, i, 'press', { keys: 'right' }, 120000);
        // Refused with the busy sentence after a bounded wait: an answer all the same.
        const busy = r.text?.startsWith('Another call has been producing input');
        outcome(busy ? 'input behind the batch (busy)' : 'input behind the batch', r,
          (x) => !x.failure && (busy || !x.isError));
      }
    } else {
      const empties = { pad: Array(1_300_000).fill({}) }; // about 4 MB as JSON
      const keys = Object.fromEntries(range(200_000).map((i) => [`k${i}`, i]));
      const bomb = scratchFile('scans.jpg', progressiveJpeg(8192, 8192, 20_000));
      const small = scratchFile('small.jpg', progressiveJpeg(2048, 2048, 20_000));
      for (let i = 100; Date.now() < end; ++i) {
        for (const [what, args] of [['4 MB of empty objects', empties], ['200,000 keys', keys]])
          outcome(what, await callTool(session, i, 'windows', args));
        for (const [what, file] of [['8192 x 8192 jpeg of 20,000 scans', bomb], ['2048 x 2048 jpeg of 20,000 scans', small]]) {
          const r = await callTool(session, i, 'show_answer', { text: 'soak', images: [file] });
          outcome(r.text?.includes('image 1: ') ? `${what} (skipped)` : what, r);
        }
      }
    }
  } },

  // A burst of eight calls with 4 MB of small objects each, then only the poller's light calls:
  // the memory the burst freed must go back although light calls never stop.
  burst: { processes: 4, async run() {
    const empties = { pad: Array(1_300_000).fill({}) };
    const session = await openSession(`burst-${ctx.worker}`);
    if (!session) return fail('no session');
    for (let round = 0; round < 3; ++round) {
      await Promise.all([2, 3].map(async (id) => {
        const r = await request('POST', '/mcp', mcpHeaders(session), rpc(round * 2 + id, 'ping', empties));
        const m = r.error ? null : message(r);
        (m && 'result' in m ? note : fail)(`4 MB of small objects: ${r.error || (m?.error ? `rpc ${m.error.code}` : r.status)}`);
      }));
    }
  } },

  // Ten rounds of screenshots and reads of a 12 MB notes file in sixteen sessions.
  mixed: { processes: 4, peakRss: 512, async run() {
    const app = await notesFile('soak-mixed', 12 * MIB);
    const sessions = await mySessions(16, 'mixed');
    for (let round = 0; round < 10; ++round) {
      await inEach(sessions, async (s) => {
        outcome('screenshot', await callTool(s, 100 + round * 2, 'screenshot', {}));
        outcome('12 MB of notes', await callTool(s, 101 + round * 2, 'app_notes', { app }));
      });
    }
  } },

  // Many sessions, each with one large answer it may still resume.
  'kept-notes': { processes: 4, peakRss: 512, async run() {
    const app = await notesFile('soak-kept', 12 * MIB);
    await inEach(await mySessions(96, 'kept-notes'), async (s) =>
      outcome('12 MB of notes', await callTool(s, 2, 'app_notes', { app })));
  } },
  // Forty-eight sessions asking for 12 MB of notes at the same moment: the answers being made
  // and written share a bounded memory, and every one is answered.
  'large-answers': { processes: 4, peakRss: 512, async run() {
    const app = await notesFile('soak-large', 12 * MIB);
    const sessions = await mySessions(48, 'large-answers');
    // All four processes ask at once, whenever each opened its sessions.
    await sleep(Math.max(0, ctx.start + 5000 - Date.now()));
    await inEach(sessions, async (s) =>
      outcome('12 MB of notes', await callTool(s, 2, 'app_notes', { app })));
  } },
  // The same with a recipes file holding one recipe with a 12 MB description instead of notes:
  // the whole answer counts, its list of recipes too.
  'large-recipes': { processes: 4, peakRss: 512, async run() {
    const app = await recipesFile('soak-recipes', 12 * MIB);
    const sessions = await mySessions(48, 'large-recipes');
    await sleep(Math.max(0, ctx.start + 5000 - Date.now()));
    await inEach(sessions, async (s) => outcome('a 12 MB recipe description',
      await callTool(s, 2, 'app_notes', { app }), (x) => !x.failure && !x.isError && x.text.length > 12 * MIB));
  } },
  // The same with a synced or generated recipes file of 12.9 MB in 170,000 small recipes: each
  // call lists them all.
  'many-recipes': { processes: 4, peakRss: 512, async run() {
    const count = 170_000;
    const app = 'soak-many-recipes';
    await appsFile(`${app}.exe.recipes.json`, () => JSON.stringify(Object.fromEntries(range(count).map((i) =>
      [`soak ${String(i).padStart(6, '0')}`, { about: 'saves a file', steps: [{ press: 'cmd+s' }], runs: i % 7 }]))));
    const sessions = await mySessions(48, 'many-recipes');
    await sleep(Math.max(0, ctx.start + 5000 - Date.now()));
    const whole = (x) => !x.failure && !x.isError && x.text.includes(`, ${count} total):`) &&
      x.text.endsWith(`\n- soak ${count - 1}: saves a file (1 steps)`);
    await inEach(sessions, async (s) => outcome('170,000 small recipes',
      await callTool(s, 2, 'app_notes', { app }, 180_000), whole));
  } },
  // The same file for the recipe tool: 48 calls at once for a name not there, whose refusal
  // names a few of the saved names (the closest) and how many there are, then 48 for one near
  // the end, found (the app is not in front, so it is not replayed). Within 1 GiB of address
  // space: a build that parses the file whole for each call would take some 10 GiB.
  'recipe-lookups': { processes: 4, peakRss: 512, server: { addressSpaceMiB: 1024 }, async run() {
    const count = 170_000;
    const app = 'soak-recipe-lookups';
    await appsFile(`${app}.exe.recipes.json`, () => JSON.stringify(Object.fromEntries(range(count).map((i) =>
      [`soak ${String(i).padStart(6, '0')}`, { about: 'saves a file', steps: [{ press: 'cmd+s' }], runs: i % 7 }]))));
    const sessions = await mySessions(48, 'recipe-lookups');
    await sleep(Math.max(0, ctx.start + 5000 - Date.now()));
    const refused = (x) => !x.failure && x.isError && x.text.length < 8 * 1024 &&
      x.text.startsWith(`no recipe "not there" for ${app}; saved: soak `) &&
      x.text.endsWith(` (the 50 closest of ${count})`);
    await inEach(sessions, async (s) => outcome('a name not there among 170,000 recipes',
      await callTool(s, 2, 'recipe', { app, name: 'not there' }, 180_000), refused));
    const found = (x) => !x.failure && x.text.startsWith(`Focus "${app}" before running its recipe.`);
    await inEach(sessions, async (s) => outcome('a name near the end of 170,000 recipes',
      await callTool(s, 3, 'recipe', { app, name: `soak ${count - 10}` }, 180_000), found));
  } },
  'kept-screenshots': { processes: 4, async run() {
    const sessions = await mySessions(400, 'kept-screenshots');
    for (let i = 0; i < sessions.length; i += 8)
      await inEach(sessions.slice(i, i + 8), async (s) =>
        outcome('screenshot', await callTool(s, 2, 'screenshot', {})));
  } },

  // Sixteen sessions at once, each showing eight pictures that are small files and large
  // pixels: over the pixel limit, and just within it. They must cost about what one does:
  // one session's eight take about 100 MiB.
  bombs: { processes: 4, peak: 256, async run() {
    const over = scratchFile('over.png', zeroPng(8192, 8192, 1));
    const within = scratchFile('within.png', zeroPng(4000, 4000, 4));
    const images = [over, within, over, within, over, within, over, within];
    await inEach(await mySessions(16, 'bombs'), async (s) => {
      const r = await callTool(s, 2, 'show_answer', { text: 'soak', images });
      outcome('eight pictures', r, (x) => !x.failure);
      for (const [kind, sentence] of [['over', 'Image exceeds the pixel limit'], ['within', 'image 2:']]) {
        const n = (r.text?.split(sentence).length ?? 1) - 1;
        note(`${kind} the pixel limit: ${n ? `${n} refused` : 'shown'}`);
      }
    });
  } },

  // Clients with the key read answers of 8 MiB, as JSON and as events, while a peer without
  // it holds 520 idle connections and opens 200 more a second: at the connection cap the
  // peer's connections make room, and no answer is cut.
  'cut-writes': { processes: 5, async run() {
    if (ctx.worker === ctx.workers - 1) {
      const open = new Set();
      const connect = () => {
        const s = net.connect(ctx.port, host);
        s.on('error', () => {});
        s.on('close', () => { if (open.delete(s)) note('peer: closed by server'); });
        open.add(s);
      };
      range(520).forEach(connect);
      while (Date.now() < ctx.end) {
        range(20).forEach(connect);
        await sleep(100);
      }
      for (const s of [...open]) { open.delete(s); s.destroy(); }
      return;
    }
    const app = await notesFile('soak-cut', 8 * MIB);
    const session = await openSession(`cut-writes-${ctx.worker}`);
    if (!session) return fail('no session');
    for (let i = 2; Date.now() < ctx.end; ++i) {
      const accept = i % 2 ? 'application/json' : 'text/event-stream';
      const r = await request('POST', '/mcp', { ...mcpHeaders(session), Accept: accept },
        rpc(i, 'tools/call', { name: 'app_notes', arguments: { app } }), 60000);
      const m = r.error ? null : message(r);
      const whole = m?.result?.content?.[0]?.text?.length > 8 * 1000 * 1000;
      (whole ? note : fail)(`8 MiB answer as ${accept}: ${whole ? 'whole' : r.error || `cut (${r.body?.length} bytes)`}`);
    }
  } },

  // A client that leaks sessions, each with its standalone event stream open and unread: 520
  // of them, more than the connection cap. /health and a new session must still be served. The
  // leaker's own sessions are not owed as much: at the cap, its connection that has just started
  // a session and made no call yet is the first to make room, for its own leaked streams.
  'stream-leak': { processes: 1, async run() {
    const leaked = [];
    for (let i = 0; i < 520 && Date.now() < ctx.end; ++i) {
      const session = await openSession(`stream-leak-${i}`);
      if (!session) { note('a session to leak: none'); continue; }
      const s = net.connect(ctx.port, host);
      s.on('error', () => {});
      s.write(`GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${ctx.key}\r\n` +
        `Accept: text/event-stream\r\nMcp-Session-Id: ${session}\r\n\r\n`);
      s.pause();
      leaked.push({ session, socket: s });
    }
    const fresh = new http.Agent({ keepAlive: false });
    while (Date.now() < ctx.end) {
      const started = Date.now();
      const h = await request('GET', '/health', {}, undefined, 10000, fresh);
      (h.status === 200 ? note : fail)(`health: ${h.error || h.status}`);
      const session = await openSession('stream-leak-newcomer');
      (session ? note : fail)(`a new session: ${session ? 'opened' : 'none'}`);
      if (session) await request('DELETE', '/mcp', mcpHeaders(session));
      took('health and a new session', Date.now() - started);
      await sleep(200);
    }
    for (const { session, socket } of leaked) {
      socket.destroy();
      await request('DELETE', '/mcp', mcpHeaders(session));
    }
  } },

  // A client with the key that starts sessions in a loop on three kept connections, beside an
  // agent whose session keeps its event stream open and calls every 0.2 s: the sessions kept
  // are bounded, and the agent's calls are answered within a second throughout.
  sessions: { processes: 1, peakRss: 256, async run() {
    const agentSession = await openSession('sessions-agent');
    if (!agentSession) return fail('no session');
    let streamClosed = false;
    const stream = http.get({ host, port: ctx.port, path: '/mcp',
      headers: { ...mcpHeaders(agentSession), Accept: 'text/event-stream' } });
    stream.on('response', (res) => { res.resume(); res.on('close', () => { streamClosed = true; }); });
    stream.on('error', () => { streamClosed = true; });
    const loop = new http.Agent({ keepAlive: true, maxSockets: 3 });
    const starter = async () => {
      while (Date.now() < ctx.end) {
        const r = await request('POST', '/mcp', mcpHeaders(), rpc(1, 'initialize', {
          protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'loop', version: '1' } }),
        30000, loop);
        (r.status === 200 && r.headers['mcp-session-id'] ? note : fail)(`initialize: ${r.error || r.status}`);
      }
    };
    const calls = async () => {
      for (let i = 2; Date.now() < ctx.end; ++i) {
        const started = Date.now();
        const r = await request('POST', '/mcp', mcpHeaders(agentSession), rpc(i, 'ping'), 10000);
        const ms = Date.now() - started;
        took('agent ping', ms);
        (r.status === 200 && ms <= 1000 ? note : fail)(
          `agent ping: ${r.error || r.status}${ms > 1000 ? ' after more than 1 s' : ''}`);
        await sleep(200);
      }
    };
    await Promise.all([starter(), starter(), starter(), calls()]);
    (streamClosed ? fail : note)(`agent stream: ${streamClosed ? 'closed' : 'open'}`);
    stream.destroy();
    loop.destroy();
  } },

  // Calls with 4 MiB bodies that run long, in sessions of their own: batches of waits, which
  // keep their raw steps and with them their body's memory, and `wait` calls, which let it go
  // once decoded; and 100 KiB requests. Each waits at most 30 s for body memory: it is refused
  // with the sentence then, or answered within that and its own work. The batches start 12 s in.
  'body-wait': { processes: 4, async run() {
    const session = await openSession(`body-wait-${ctx.worker}`);
    if (!session) return fail('no session');
    const half = 'q'.repeat(2 * MIB - 400);
    // What each sends, and how long its own work takes at most (ms).
    const [what, method, params, work] = [
      ['4 MiB batch of waits', 'tools/call', { name: 'do', arguments: { observe: false, stop_on_error: false,
        steps: [{ wait: { text: half, timeout: 20 } }, { wait: { text: half, timeout: 20 } }] } }, 41_000],
      ['4 MiB batch of waits', 'tools/call', { name: 'do', arguments: { observe: false, stop_on_error: false,
        steps: [{ wait: { text: half, timeout: 20 } }, { wait: { text: half, timeout: 20 } }] } }, 41_000],
      ['4 MiB wait', 'tools/call', { name: 'wait', arguments: { text: half + half, timeout: 10 } }, 11_000],
      ['100 KiB request', 'ping', { pad: 'p'.repeat(100 * 1024) }, 1_000],
    ][ctx.worker];
    // The batches come once the others have been served a while.
    if (ctx.worker < 2) await sleep(12_000);
    for (let i = 2; Date.now() < ctx.end; ++i) {
      const started = Date.now();
      const r = await request('POST', '/mcp', mcpHeaders(session), rpc(i, method, params), 120000);
      const ms = Date.now() - started;
      const refused = r.status === 503 &&
        r.body.startsWith('Service Unavailable: Other requests have held the memory');
      const answered = r.status === 200 && message(r)?.id === i;
      const outcome = answered ? 'answered' : refused ? 'refused after its wait' : r.error || `status ${r.status}`;
      const late = answered ? ms > 30_000 + work : ms > 31_000;
      (answered || refused) && !late ? note(`${what}: ${outcome}`)
        : fail(`${what}: ${outcome}${late ? ' too late' : ''}`);
      took(`${what} (${answered ? 'answered' : 'refused'})`, ms);
      if (ctx.worker === 3) await sleep(100);
    }
  } },

  // A server of its own whose address space runs out while requests with 4 MB of small
  // objects are parsed: those requests fail alone and the server goes on.
  'no-memory': { processes: 2, server: { addressSpaceMiB: 240 }, async run() {
    const empties = { pad: Array(1_300_000).fill({}) };
    const session = await openSession(`no-memory-${ctx.worker}`);
    if (!session) return fail('no session');
    for (let i = 2; i < 12; ++i) {
      const r = await request('POST', '/mcp', mcpHeaders(session), rpc(i, 'tools/call', { name: 'windows', arguments: empties }));
      const m = r.error ? null : message(r);
      const what = r.error || (m?.error ? `rpc ${m.error.code}` : m ? 'answered' : `status ${r.status}`);
      (what === 'answered' || what === 'rpc -32603' ? note : fail)(`4 MB of small objects: ${what}`);
    }
    const r = await callTool(session, 20, 'windows', {});
    outcome('a small call after them', r);
  } },
};

// ---- the load and poller processes ----

// The poller: keyless /health every 0.5 s and one session calling `wait` back to back, until
// the judge closes its input.
async function poll() {
  let stopped = false;
  process.stdin.on('end', () => { stopped = true; }).resume();
  const fresh = new http.Agent({ keepAlive: false });
  const health = (async () => {
    while (!stopped) {
      const r = await request('GET', '/health', {}, undefined, 10000, fresh);
      (r.status === 200 ? note : fail)(`health: ${r.error || r.status}`);
      await sleep(500);
    }
  })();
  const waits = (async () => {
    const session = await openSession('soak-poller');
    if (!session) return fail('poller: no session');
    for (let i = 2; !stopped; ++i) {
      const r = await callTool(session, i, 'wait', { text: 'no such text anywhere', timeout: 0.2 }, 30000);
      outcome('wait', r);
      if (r.failure) await sleep(500);
    }
  })();
  await Promise.all([health, waits]);
}

// Notes saved over and over, until the process is killed: three apps' in turn, and beside them
// two writers of the notes whose file is a link.
async function writes() {
  const session = await openSession('soak-writes');
  let id = 2;
  const writer = async (apps) => {
    for (;;) {
      const i = id++;
      await callTool(session, i, 'save_app_notes', { app: apps[i % apps.length], text: `note ${i} `.repeat(200) });
    }
  };
  await Promise.all([writer(['Visual Studio Code', 'Notes', 'A very long application name for the notes file']),
    writer(['Linked']), writer(['Linked'])]);
}

if (process.argv[2] === '--load' || process.argv[2] === '--poll') {
  if (process.argv[2] === '--poll') await poll();
  else await CASES[process.argv[3]].run();
  agent.destroy();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
  process.stdout.write(`${JSON.stringify(report)}\n`);
  process.exit(0);
}
if (process.argv[2] === '--writes') await writes();

// ================================================================================================
// The judge.

const [binary, secondsArg, ...only] = process.argv.slice(2);
const seconds = Number(secondsArg || 30);
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
// The RSS now, or (VmHWM) the most it has been.
const rssKiB = (pid, field = 'VmRSS') => {
  try {
    const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+)`));
    return m ? Number(m[1]) : NaN;
  } catch { return NaN; }
};

// `pavonix serve` on a data folder, with `limits` ({ addressSpaceMiB }) when given.
async function startServer(dir, limits = {}) {
  const stderr = path.join(dir, 'stderr');
  const err = openSync(stderr, 'w');
  const env = { ...process.env, PAVONIX_ROOT: dir, HOME: dir, PAVONIX_PORT: '0' };
  const [command, args] = limits.addressSpaceMiB
    ? ['prlimit', [`--as=${limits.addressSpaceMiB * MIB}`, binary, 'serve']] : [binary, ['serve']];
  const child = started(spawn(command, args, { env, stdio: ['ignore', 'ignore', err] }));
  closeSync(err);
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  for (let i = 0; i < 400; ++i) {
    const url = readFileSync(stderr, 'utf8').match(/http:\/\/127\.0\.0\.1:(\d+)\/mcp/);
    if (url && existsSync(path.join(dir, '.mcp_key'))) {
      return { pid: child.pid, port: Number(url[1]), key: readFileSync(path.join(dir, '.mcp_key'), 'utf8').trim(),
        dir, child, ended, alive: () => child.exitCode === null && child.signalCode === null };
    }
    if (child.exitCode !== null || child.signalCode !== null) break;
    await sleep(50);
  }
  child.kill('SIGKILL');
  throw new Error(`the server did not start: ${readFileSync(stderr, 'utf8').slice(-2000)}`);
}

// A load or poller process against `server`; gives its report (or its failure) once it ends.
function launch(server, role, extra = {}) {
  const env = { ...process.env, PAVONIX_SOAK: JSON.stringify({
    port: server.port, key: server.key, pid: server.pid, dir: server.dir, ...extra }) };
  const child = started(spawn(process.execPath, [SELF, ...role], { env, stdio: ['pipe', 'pipe', 'inherit'] }));
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const done = new Promise((resolve) => child.on('exit', (code) => {
    try { resolve(JSON.parse(out.trim().split('\n').pop())); } catch {
      resolve({ outcomes: {}, failures: { [`${role.join(' ')} ended with ${code}`]: 1 }, slowest: {} });
    }
  }));
  return { child, done };
}

const merge = (into, r) => {
  for (const part of ['outcomes', 'failures'])
    for (const [k, n] of Object.entries(r[part])) into[part][k] = (into[part][k] || 0) + n;
  for (const [k, ms] of Object.entries(r.slowest)) into.slowest[k] = Math.max(into.slowest[k] || 0, ms);
};
const list = (counts) => Object.entries(counts).sort().map(([w, n]) => `${w} x${n}`).join('; ');

// Ctrl-C: the server must be gone well within its shutdown grace; gives what went wrong.
async function interrupt(server) {
  const started = Date.now();
  server.child.kill('SIGINT');
  const how = await Promise.race([server.ended, sleep(30000).then(() => null)]);
  if (!how) {
    server.child.kill('SIGKILL');
    await server.ended;
    return 'still running 30 s after an interrupt (hang)';
  }
  const ms = Date.now() - started;
  return how.signal ? `killed by ${how.signal} ${ms} ms after an interrupt` : null;
}

// One case on a server of its own: its load, then SETTLE more with the poller, then an
// interrupt; gives whether it passed.
async function runCase(name, spec) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'pavonix-soak-'));
  const server = await startServer(dir, spec.server);
  // An idle server's memory, before anything was asked of it.
  await sleep(1000);
  const before = rssKiB(server.pid);
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, rssKiB(server.pid) || 0); }, 100);
  const poller = launch(server, ['--poll']);
  const started = Date.now();
  const end = started + seconds * 1000;
  const loads = range(spec.processes).map((worker) =>
    launch(server, ['--load', name], { worker, workers: spec.processes, start: started, end }).done);
  const total = { outcomes: {}, failures: {}, slowest: {} };
  for (const r of await Promise.all(loads)) merge(total, r);
  const loaded = Date.now() - started;
  const atEnd = rssKiB(server.pid);
  // The kernel's high-water mark catches what the samples fall between.
  peak = Math.max(peak, rssKiB(server.pid, 'VmHWM') || 0);
  await sleep(SETTLE);
  const after = rssKiB(server.pid);
  const alive = server.alive();
  poller.child.stdin.end();
  const polled = await poller.done;
  clearInterval(sampler);
  const verdicts = [];
  if (!alive) {
    const how = await server.ended;
    verdicts.push(`the server died (${how.signal || `exit ${how.code}`})`);
  }
  const failures = { ...total.failures };
  for (const [k, n] of Object.entries(polled.failures)) failures[`poller ${k}`] = n;
  if (Object.keys(failures).length) verdicts.push(`failures: ${list(failures)}`);
  if (alive && !(after <= BOUND_MIB * 1024)) verdicts.push(`RSS ${mib(after)} ${SETTLE / 1000} s after the load, over ${BOUND_MIB} MiB`);
  if (spec.peak && BOUND_MIB !== Infinity && peak - before > spec.peak * 1024) verdicts.push(`peak RSS ${mib(peak)}, more than ${spec.peak} MiB over the RSS before`);
  if (spec.peakRss && BOUND_MIB !== Infinity && peak > spec.peakRss * 1024) verdicts.push(`peak RSS ${mib(peak)}, over ${spec.peakRss} MiB`);
  if (alive) {
    const stopped = await interrupt(server);
    if (stopped) verdicts.push(stopped);
  }
  rmSync(dir, { recursive: true, force: true });
  console.log(`\n${name}: ${verdicts.length ? 'FAIL' : 'ok'} (load ${(loaded / 1000).toFixed(1)} s in ${spec.processes} processes)`);
  console.log(`  RSS before ${mib(before)}, peak ${mib(peak)}, at the load's end ${mib(atEnd)}, ${SETTLE / 1000} s later ${mib(after)}`);
  console.log(`  outcomes: ${list(total.outcomes) || 'none'}`);
  console.log(`  poller: ${list(polled.outcomes) || 'none'}; slowest wait ${polled.slowest.wait ?? '-'} ms`);
  if (Object.keys(total.slowest).length)
    console.log(`  slowest (ms): ${Object.entries(total.slowest).map(([w, ms]) => `${w} ${ms}`).join('; ')}`);
  for (const v of verdicts) console.log(`  ${v}`);
  return verdicts.length === 0;
}

// `kills` names the kill -9s, which come first whatever is asked.
const unknown = only.filter((n) => !CASES[n] && n !== 'kills');
if (unknown.length) {
  console.error(`no such case: ${unknown.join(', ')}; the cases: ${Object.keys(CASES).join(', ')}`);
  process.exit(2);
}
let status = 0;
const work = mkdtempSync(path.join(os.tmpdir(), 'pavonix-soak-'));
let server;
try {
  // KILLS kill -9s while notes files are being written, one of them through a link into a
  // folder of the person's; each next server starts on what was left.
  const synced = path.join(work, 'Synced');
  const linked = path.join(synced, 'Linked.md');
  mkdirSync(synced, { recursive: true });
  mkdirSync(path.join(work, 'apps'), { recursive: true });
  writeFileSync(linked, '# Linked\n');
  chmodSync(linked, 0o644);
  if (process.getuid() === 0) chownSync(linked, ANOTHER_USER, ANOTHER_USER);
  const owner = statSync(linked).uid;
  symlinkSync(linked, path.join(work, 'apps', 'linked.exe.md'));
  const files = (dir) => readdirSync(dir, { recursive: true }).map((f) => path.join(dir, f));
  const temps = (dir) => files(dir).filter((f) => /\.pavonix-[0-9a-f]{16}\.tmp$/.test(f)
    && (dir !== work || !f.startsWith(synced)));
  const mode = (f) => (statSync(f).mode & 0o777).toString(8).padStart(4, '0');
  for (let kill = 0; kill < KILLS; ++kill) {
    server = await startServer(work);
    const writer = launch(server, ['--writes']);
    await sleep(500 + (kill % 5) * 200);
    server.child.kill('SIGKILL');
    await server.ended;
    writer.child.kill('SIGKILL');
    await writer.done;
  }
  // The linked file counts once, where it is; it may not have been saved yet.
  const notes = files(work).filter((f) => f.endsWith('.md') && !lstatSync(f).isSymbolicLink());
  const damaged = notes.filter((f) => !readFileSync(f, 'utf8').startsWith('<!--') &&
    !(f === linked && readFileSync(f, 'utf8') === '# Linked\n')).length;
  const left = [temps(work).length, temps(synced).length];
  const modeLeft = mode(linked);
  const ownerLeft = statSync(linked).uid;
  server = await startServer(work);
  const afterStart = [temps(work).length, temps(synced).length];
  const stopped = await interrupt(server);
  console.log(`${KILLS} kill -9s during writes: ${notes.length} notes files, ${damaged} damaged; ` +
    `temporary files left: ${left[0]} in the data folder, ${left[1]} beside the linked notes file ` +
    `(mode ${modeLeft}, was 0644; owner ${ownerLeft}, was ${owner}); after the next start: ` +
    `${afterStart[0]} and ${afterStart[1]}; the next server ${stopped || 'started and stopped'}`);
  if (damaged || stopped || afterStart.some((n) => n > 0) || modeLeft !== '0644' || ownerLeft !== owner) status = 1;
} finally {
  if (server?.alive()) server.child.kill('SIGKILL');
  rmSync(work, { recursive: true, force: true });
}
console.log(`each case on a server of its own: ${seconds} s a timed case, then ${SETTLE / 1000} s to settle; RSS bound ${BOUND_MIB === Infinity ? 'none' : `${BOUND_MIB} MiB`}`);
for (const [name, spec] of Object.entries(CASES)) {
  if (only.length && !only.includes(name)) continue;
  if (!(await runCase(name, spec))) status = 1;
}
console.log(`\nsoak: ${status ? 'FAIL' : 'ok'}`);
process.exit(status);
