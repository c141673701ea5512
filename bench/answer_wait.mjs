// Driver of bench/run-answer-wait. For each binary in turn: `pavonix serve` pinned to two
// processors, with an app's notes file of 16 MiB. An attacker process with the key opens 75
// sessions and sends 16 `app_notes` calls in each (1,200), every one on a connection of its own
// that it closes at once after sending, then 320 more every 10 s for SECONDS. Meanwhile this
// process calls `windows` in a session of its own every 0.5 s, and a witness session asks for
// the notes now and then and reads its answers. Prints, per binary, the `windows` latencies
// (the goal: within 1 s every time), what the witness got, and the server's most threads.
// The `turns` case, for each shape SESSIONSxCALLS: that many sessions send that many such calls
// each, all at once, each on a connection of its own closed as soon as the call has gone out,
// and another session then asks for an app's 2 MiB of notes. Prints how long that took beside
// the same call on the idle server (the goal: within a few of those), and what it got; with
// REPEATS, each shape that many times on each binary in turn, and the medians. A shape's suffix
// `:json` or `:resumable` changes how its calls ask and go (flood() below).
// Usage: node bench/answer_wait.mjs SECONDS CORES BINARY...   (CORES as taskset takes them)
//        node bench/answer_wait.mjs turns SHAPES REPEATS CORES BINARY...
//          (SHAPES: 1x700,44x16,700x1:json)
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { started } from './children.mjs';

const SELF = fileURLToPath(import.meta.url);
const MIB = 1024 * 1024;
const APP = 'answer-wait';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- MCP over HTTP ----

function post(port, key, session, body, agent, timeoutMs = 300_000) {
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, path: '/mcp', method: 'POST', agent,
      headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json',
        Accept: 'application/json, text/event-stream', ...(session ? { 'Mcp-Session-Id': session } : {}) },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers,
        body: Buffer.concat(chunks).toString() }));
      res.on('error', (e) => resolve({ error: e.code || e.message }));
    });
    req.setTimeout(timeoutMs, () => req.destroy(new Error('hang')));
    req.on('error', (e) => resolve({ error: e.message === 'hang' ? 'hang' : (e.code || e.message) }));
    req.end(body);
  });
}
const rpc = (id, method, params) => JSON.stringify({ jsonrpc: '2.0', id, method, ...(params ? { params } : {}) });
const call = (id, name, args) => rpc(id, 'tools/call', { name, arguments: args });
// The JSON-RPC message of an answer, as JSON or as its one event.
function message(r) {
  try {
    if ((r.headers['content-type'] || '').startsWith('text/event-stream'))
      return JSON.parse(r.body.split('\n').find((l) => l.startsWith('data: {')).slice(6));
    return JSON.parse(r.body);
  } catch { return null; }
}
async function openSession(port, key, name, agent) {
  const r = await post(port, key, null, rpc(1, 'initialize', {
    protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name, version: '1' } }), agent);
  const session = r.headers?.['mcp-session-id'];
  if (!session) throw new Error(`no session: ${r.error || r.status}`);
  await post(port, key, session, JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }), agent);
  return session;
}

// ---- the attacker, in a process of its own ----

// One request on a connection of its own, closed as soon as it has gone out.
function sendAndClose(port, bytes) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.on('error', () => resolve());
    s.on('close', () => resolve());
    s.on('connect', () => s.end(bytes, () => s.destroy()));
  });
}

async function attack() {
  const { port, key, end } = JSON.parse(process.env.ANSWER_WAIT);
  const agent = new http.Agent({ keepAlive: true, maxSockets: 16 });
  const sessions = await Promise.all(Array.from({ length: 75 }, (_, i) =>
    openSession(port, key, `attacker-${i}`, agent)));
  let id = 2;
  const send = (session) => {
    const body = call(id++, 'app_notes', { app: APP });
    return sendAndClose(port, `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${key}\r\n` +
      `Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n` +
      `Mcp-Session-Id: ${session}\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
  };
  process.stdout.write('burst\n');
  await Promise.all(sessions.flatMap((s) => Array.from({ length: 16 }, () => send(s))));
  for (let round = 0; Date.now() < end; ++round) {
    await sleep(10_000);
    await Promise.all(Array.from({ length: 320 }, (_, i) => send(sessions[(round * 320 + i) % 75])));
  }
  agent.destroy();
  process.exit(0);
}

// One request on a connection of its own, closed once the first event id of its stream has
// come: a client that may come back for the rest, and never does.
function sendAndLeave(port, bytes) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    let got = '';
    s.on('error', () => resolve());
    s.on('close', () => resolve());
    s.on('data', (d) => {
      got += d;
      if (/\nid: \d+\/0\n/.test(got)) s.destroy();
    });
    s.on('connect', () => s.write(bytes));
  });
}

// The turns case's attacker: CALLS calls in each of SESSIONS sessions, all at once, each on a
// connection closed as soon as it has gone out; `how` 'json': calls that take JSON alone;
// 'resumable': calls of the protocol revision whose streams begin with an event id, each
// connection closed once that has come.
async function flood() {
  const { port, key, sessions: count, calls, how } = JSON.parse(process.env.ANSWER_WAIT);
  const agent = new http.Agent({ keepAlive: true, maxSockets: 16 });
  const sessions = await Promise.all(Array.from({ length: count }, (_, i) =>
    openSession(port, key, `flood-${i}`, agent)));
  agent.destroy();
  const bytes = (session, id) => {
    const body = call(id, 'app_notes', { app: APP });
    return `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${key}\r\n` +
      `Content-Type: application/json\r\n` +
      `Accept: ${how === 'json' ? 'application/json' : 'application/json, text/event-stream'}\r\n` +
      (how === 'resumable' ? 'MCP-Protocol-Version: 2025-11-25\r\n' : '') +
      `Mcp-Session-Id: ${session}\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
  };
  const send = how === 'resumable' ? sendAndLeave : sendAndClose;
  await Promise.all(sessions.flatMap((session) =>
    Array.from({ length: calls }, (_, i) => send(port, bytes(session, i + 2)))));
  process.stdout.write('sent\n');
  process.exit(0);
}

// ---- the judge ----

const peakRssMiB = (pid) => {
  try { return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+)/)[1]) / 1024; } catch { return 0; }
};
const threads = (pid) => {
  try { return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/Threads:\s+(\d+)/)[1]); } catch { return 0; }
};
const descriptors = (pid) => {
  try { return readdirSync(`/proc/${pid}/fd`).length; } catch { return 0; }
};

async function serve(binary, cores, dir) {
  const stderr = path.join(dir, 'stderr');
  const child = started(spawn('taskset', ['-c', cores, binary, 'serve'], {
    env: { ...process.env, PAVONIX_ROOT: dir, HOME: dir, PAVONIX_PORT: '0' },
    stdio: ['ignore', 'ignore', 'pipe'] }));
  let text = '';
  child.stderr.on('data', (d) => { text += d; });
  for (let i = 0; i < 400; ++i) {
    const url = text.match(/http:\/\/127\.0\.0\.1:(\d+)\/mcp/);
    if (url && existsSync(path.join(dir, '.mcp_key')))
      return { child, port: Number(url[1]), key: readFileSync(path.join(dir, '.mcp_key'), 'utf8').trim() };
    await sleep(50);
  }
  throw new Error(`the server did not start: ${text}`);
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

async function run(binary, seconds, cores) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'pavonix-answer-wait-'));
  mkdirSync(path.join(dir, 'apps'));
  // As large as a notes file may be read: 16 MiB.
  const line = 'notes line of the bench\n';
  writeFileSync(path.join(dir, 'apps', `${APP}.exe.md`), line.repeat(Math.floor(16 * MIB / line.length)));
  const server = await serve(binary, cores, dir);
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const witnessAgent = new http.Agent({ keepAlive: true, maxSockets: 4 });
  const observer = await openSession(server.port, server.key, 'observer', agent);
  const witness = await openSession(server.port, server.key, 'witness', witnessAgent);
  const end = Date.now() + seconds * 1000;
  const attacker = started(spawn(process.execPath, [SELF, '--attack'], {
    env: { ...process.env, ANSWER_WAIT: JSON.stringify({ port: server.port, key: server.key, end }) },
    stdio: ['ignore', 'pipe', 'inherit'] }));
  const attacked = new Promise((resolve) => attacker.on('exit', resolve));
  await new Promise((resolve) => attacker.stdout.once('data', resolve));

  let stop = false;
  let mostThreads = 0;
  let mostDescriptors = 0;
  const sampler = setInterval(() => {
    mostThreads = Math.max(mostThreads, threads(server.child.pid));
    mostDescriptors = Math.max(mostDescriptors, descriptors(server.child.pid));
  }, 200);
  // The witness: a notes call every 5 s, its answer read whole.
  const witnessed = {};
  const asks = [];
  const witnessing = (async () => {
    for (let id = 2; !stop; ++id) {
      asks.push((async () => {
        const r = await post(server.port, server.key, witness, call(id, 'app_notes', { app: APP }), witnessAgent);
        const m = r.error ? null : message(r);
        const text = m?.result?.content?.[0]?.text ?? '';
        const what = r.error ? r.error : !m ? `status ${r.status}` : m.error ? `rpc ${m.error.code}`
          : !m.result.isError && text.length > 16 * 1000 * 1000 ? 'answered whole'
          : m.result.isError ? `refused: ${text}` : `answered with ${text.length} characters`;
        witnessed[what] = (witnessed[what] || 0) + 1;
      })());
      await sleep(5000);
    }
  })();
  const latencies = [];
  const failures = {};
  for (let id = 2; Date.now() < end + 10_000; ++id) {
    const t = Date.now();
    const r = await post(server.port, server.key, observer, call(id, 'windows', {}), agent);
    const m = r.error ? null : message(r);
    if (m?.result && !m.result.isError) {
      latencies.push(Date.now() - t);
    } else {
      const what = r.error || (!m ? `status ${r.status}` : m.error ? `rpc ${m.error.code}` : 'refused');
      failures[what] = (failures[what] || 0) + 1;
    }
    await sleep(500);
  }
  stop = true;
  await attacked;
  await witnessing;
  await Promise.all(asks);
  clearInterval(sampler);
  server.child.kill('SIGKILL');
  agent.destroy();
  witnessAgent.destroy();
  rmSync(dir, { recursive: true, force: true });
  const sorted = [...latencies].sort((a, b) => a - b);
  const over = latencies.filter((ms) => ms > 1000).length;
  console.log(`${binary}`);
  console.log(`  windows: ${latencies.length} answered, median ${percentile(sorted, 0.5)} ms, ` +
    `p90 ${percentile(sorted, 0.9)} ms, slowest ${sorted.at(-1)} ms, ${over} over 1 s; ` +
    `failed: ${Object.entries(failures).map(([w, n]) => `${w} x${n}`).join('; ') || 'none'}`);
  console.log(`  witness app_notes: ${Object.entries(witnessed).map(([w, n]) => `${w} x${n}`).join('; ')}`);
  console.log(`  most threads in the server: ${mostThreads}; most descriptors open: ${mostDescriptors}`);
}

// The turns case: how long another session's budget call waits behind SESSIONS x CALLS calls
// whose clients have gone; gives that and its median time alone.
async function turns(binary, shape, cores) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'pavonix-answer-turns-'));
  mkdirSync(path.join(dir, 'apps'));
  const line = 'notes line of the bench\n';
  writeFileSync(path.join(dir, 'apps', `${APP}.exe.md`), line.repeat(Math.floor(16 * MIB / line.length)));
  const small = 'answer-turns';
  writeFileSync(path.join(dir, 'apps', `${small}.exe.md`), line.repeat(Math.floor(2 * MIB / line.length)));
  const server = await serve(binary, cores, dir);
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const other = await openSession(server.port, server.key, 'other', agent);
  let id = 2;
  const ask = async () => {
    const t = Date.now();
    let r = await post(server.port, server.key, other, call(id++, 'app_notes', { app: small }), agent);
    // The server closed the kept connection: asked again on a new one, timed from the first.
    const again = r.error === 'ECONNRESET';
    if (again) r = await post(server.port, server.key, other, call(id++, 'app_notes', { app: small }), false);
    const m = r.error ? null : message(r);
    const text = m?.result?.content?.[0]?.text ?? '';
    const what = r.error ? r.error : !m ? `status ${r.status}` : m.error ? `rpc ${m.error.code}`
      : m.result.isError ? `refused: ${text.slice(0, 60)}` : text.length >= 2 * MIB - line.length
      ? 'answered whole' : `answered with ${text.length} characters`;
    return { ms: Date.now() - t, what: again ? `${what} on a new connection, the kept one closed` : what };
  };
  // Its own answer time, on the idle server.
  const alone = [];
  for (let i = 0; i < 5; ++i) alone.push((await ask()).ms);
  const attacker = started(spawn(process.execPath, [SELF, '--flood'], {
    env: { ...process.env, ANSWER_WAIT: JSON.stringify({ port: server.port, key: server.key,
      sessions: shape.sessions, calls: shape.calls, how: shape.how }) },
    stdio: ['ignore', 'pipe', 'inherit'] }));
  await new Promise((resolve) => attacker.stdout.once('data', resolve));
  const behind = await ask();
  // What the calls that went still cost, a moment after: memory, and answers made.
  await sleep(2000);
  const peak = peakRssMiB(server.child.pid);
  let made = 0;
  try {
    made = readFileSync(path.join(dir, 'perf.log'), 'utf8').split('\n')
      .filter((l) => l.includes('"tool":"app_notes"')).length - alone.length - 1;
  } catch { /* no record */ }
  server.child.kill('SIGKILL');
  agent.destroy();
  rmSync(dir, { recursive: true, force: true });
  return { ...behind, alone: median(alone), peak, made };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

if (process.argv[2] === '--attack') {
  await attack();
} else if (process.argv[2] === '--flood') {
  await flood();
} else if (process.argv[2] === 'turns') {
  const [, shapesArg, repeatsArg, cores, ...binaries] = process.argv.slice(2);
  const shapes = shapesArg.split(',').map((s) => {
    const [size, how] = s.split(':');
    const [sessions, calls] = size.split('x').map(Number);
    return { sessions, calls, how, name: `${sessions} x ${calls}${how ? ` (${how})` : ''}` };
  });
  const repeats = Number(repeatsArg);
  console.log(`app_notes calls on 16 MiB of notes, SESSIONS x CALLS at once, each on a connection ` +
    `closed as soon as the call has gone out; then another session's app_notes of 2 MiB of notes; ` +
    `server on processors ${cores}; ${repeats} runs of each shape on each binary in turn`);
  for (const shape of shapes) {
    const runs = new Map(binaries.map((b) => [b, []]));
    for (let i = 0; i < repeats; ++i)
      for (const binary of binaries) runs.get(binary).push(await turns(binary, shape, cores));
    console.log(`${shape.name}:`);
    for (const [binary, results] of runs) {
      const ms = median(results.map((r) => r.ms));
      const alone = median(results.map((r) => r.alone));
      const got = [...new Set(results.map((r) => r.what))].join('; ');
      console.log(`  ${binary}: the other session's app_notes took ${results.map((r) => r.ms).join(', ')} ms ` +
        `(median ${ms} ms, ${(ms / alone).toFixed(1)} of its median ${alone} ms alone); ${got}; ` +
        `server's peak RSS ${results.map((r) => r.peak.toFixed(0)).join(', ')} MiB; ` +
        `answers made for the calls that went: ${results.map((r) => r.made).join(', ')}`);
    }
  }
  process.exit(0);
} else {
  const [seconds, cores, ...binaries] = process.argv.slice(2);
  console.log(`1,200 app_notes calls on 16 MiB of notes, then 320 every 10 s for ${seconds} s; ` +
    `server on processors ${cores}; windows every 0.5 s in another session`);
  for (const binary of binaries) await run(binary, Number(seconds), cores);
  process.exit(0);
}
