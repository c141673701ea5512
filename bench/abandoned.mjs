// Driver of bench/run-abandoned: what a `screen` with text recognition that ends at the capture
// deadline leaves behind in a running server. For each server in turn: one such call, then the
// server's processor time until it is quiet again and how long that took; one more, with a small
// region read right after it; four in a row, then the processor time after the last. Prints
// each server's figures, its peak resident memory, and this build's over the baseline's.
// Usage: node bench/abandoned.mjs ROUNDS REGION PID URL KEY [BASE_PID BASE_URL BASE_KEY]
import { readFileSync } from 'node:fs';

import { connectServers, cpu, median } from './servers.mjs';

const [roundsText, region, ...rest] = process.argv.slice(2);
const rounds = Number(roundsText);

// Quiet: no more than one clock tick (10 ms) of processor time over this long.
const QUIET_MS = 500;
// Waiting for quiet gives up after this long.
const MOST_MS = 60000;
const POLL_MS = 20;

// The most resident memory the server has held, in MB.
const peakRss = (pid) =>
  Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+)/)[1]) / 1024;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;

const servers = await connectServers(rest, () => ({
  wall: [], left: [], idle: [], region: [], retries: [], sentence: '',
}));

// From now: the processor time the server spends until it is quiet, and when it became so.
const untilQuiet = async (s) => {
  const start = now();
  const base = cpu(s.pid);
  const samples = [{ t: start, c: base }];
  for (;;) {
    await sleep(POLL_MS);
    const t = now();
    const c = cpu(s.pid);
    samples.push({ t, c });
    while (samples.length > 1 && samples[1].t <= t - QUIET_MS) samples.shift();
    if (samples[0].t <= t - QUIET_MS + POLL_MS && c - samples[0].c <= 10)
      return { cpu: samples[0].c - base, ms: samples[0].t - start };
    if (t - start > MOST_MS) return { cpu: c - base, ms: t - start };
  }
};

// One `screen` that must end at the deadline; its wall time.
const abandoned = async (s) => {
  const start = now();
  const r = await s.client.callTool({ name: 'screen', arguments: { ocr: true } });
  const wall = now() - start;
  if (!r.isError) throw new Error(`${s.name}: the window was read within the deadline`);
  s.sentence = r.content[0].text;
  return wall;
};

const regionRead = async (s) => {
  const start = now();
  const r = await s.client.callTool({ name: 'read_text', arguments: { region, ocr: true } });
  const wall = now() - start;
  if (r.isError) throw new Error(`${s.name}: ${r.content[0].text}`);
  return wall;
};

// Warm each (the recogniser's data, the first capture), then wait for quiet.
for (const s of servers) {
  await regionRead(s);
  await untilQuiet(s);
}
for (let round = 0; round < rounds; ++round) {
  for (let j = 0; j < servers.length; ++j) {
    const s = servers[(round + j) % servers.length];
    s.wall.push(await abandoned(s));
    const q = await untilQuiet(s);
    s.left.push(q.cpu);
    s.idle.push(q.ms);

    await abandoned(s);
    s.region.push(await regionRead(s));
    await untilQuiet(s);

    for (let k = 0; k < 4; ++k) await abandoned(s);
    s.retries.push((await untilQuiet(s)).cpu);
  }
}
const f = (xs, digits = 2) => (median(xs) / 1000).toFixed(digits);
for (const s of servers) {
  s.rss = peakRss(s.pid);
  console.log(`  ${s.name}: call ${f(s.wall)} s ("${s.sentence}"); after it ${f(s.left)} s cpu, ` +
    `quiet after ${f(s.idle)} s; four in a row leave ${f(s.retries)} s cpu; region read ` +
    `${f(s.region)} s; peak RSS ${s.rss.toFixed(0)} MB`);
  console.log(`    rounds: cpu left ${s.left.map((x) => (x / 1000).toFixed(2)).join(' ')}; quiet ` +
    `${s.idle.map((x) => (x / 1000).toFixed(2)).join(' ')}; four ` +
    `${s.retries.map((x) => (x / 1000).toFixed(2)).join(' ')}; region ` +
    `${s.region.map((x) => (x / 1000).toFixed(2)).join(' ')}`);
}
if (servers.length === 2) {
  const [ours, base] = servers;
  const ratio = (a, b) => (median(a) / Math.max(median(b), 1)).toFixed(2);
  console.log(`  this build / baseline: cpu left ${ratio(ours.left, base.left)}x, four in a row ` +
    `${ratio(ours.retries, base.retries)}x, region read ${ratio(ours.region, base.region)}x, ` +
    `peak RSS ${(ours.rss / base.rss).toFixed(2)}x`);
}
await Promise.all(servers.map((s) => s.client.close()));
