// Driver of bench/run-recognition: `screen` with text recognition on one or two running
// servers, taking turns, each call timed by the wall clock and by the processor time its server
// spent meanwhile (from /proc). Prints each server's median per call over the rounds (the
// median of each round's calls), this build's over the baseline's, and the recognised rows that
// the two builds' last readings hold differently. TYPED, when not empty, is typed into each
// server's focused element (untimed) before the calls. The calls read the SCENE's front window
// as a region whose top edge moves down a point each time: each call reads a picture the server
// did not read before, as an agent's calls after its own actions do.
// Usage: node bench/recognition.mjs ROUNDS STEPS TYPED SCENE PID URL KEY
//   [BASE_PID BASE_URL BASE_KEY]
import { connectServers, cpu, frontWindow, median } from './servers.mjs';

const [roundsText, stepsText, typed, scene, ...rest] = process.argv.slice(2);
const rounds = Number(roundsText);
const steps = Number(stepsText);

const servers = await connectServers(rest, () => ({ wall: [], cpu: [], rows: [], moved: 0 }));

const call = async (s) => {
  const region = frontWindow(scene, ++s.moved);
  const before = cpu(s.pid);
  const start = process.hrtime.bigint();
  const r = await s.client.callTool({ name: 'screen', arguments: { ocr: true, region } });
  const wall = Number(process.hrtime.bigint() - start) / 1e6;
  if (r.isError) throw new Error(`${s.name}: ${r.content[0].text}`);
  s.rows = r.content[0].text.split('\n').filter((l) => l.startsWith('  OCR '));
  return { wall, cpu: cpu(s.pid) - before };
};

for (const s of typed ? servers : []) {
  const r = await s.client.callTool({ name: 'type_text', arguments: { text: typed } });
  if (r.isError) throw new Error(`${s.name}: ${r.content[0].text}`);
}
// Warm each (the recogniser's data, the first capture); a warming call that missed the capture
// deadline is said, not counted.
for (const s of servers) await call(s).catch((e) => console.log(`  warming: ${e.message}`));
for (let round = 0; round < rounds; ++round) {
  const wall = servers.map(() => []);
  const used = servers.map(() => []);
  for (let step = 0; step < steps; ++step) {
    for (let j = 0; j < servers.length; ++j) {
      const i = (step + j) % servers.length;
      const t = await call(servers[i]);
      wall[i].push(t.wall);
      used[i].push(t.cpu);
    }
  }
  servers.forEach((s, i) => {
    s.wall.push(median(wall[i]));
    s.cpu.push(median(used[i]));
  });
}
for (const s of servers) {
  console.log(`  ${s.name}: ${median(s.wall).toFixed(0)} ms wall, ${median(s.cpu).toFixed(0)} ms ` +
    `server cpu per call (rounds: wall ${s.wall.map((x) => x.toFixed(0)).join(' ')}, ` +
    `cpu ${s.cpu.map((x) => x.toFixed(0)).join(' ')}); ${s.rows.length} rows`);
}
if (servers.length === 2) {
  const [ours, base] = servers;
  const ratio = (a, b) => (median(a) / median(b)).toFixed(2);
  console.log(`  this build / baseline: wall ${ratio(ours.wall, base.wall)}x, ` +
    `cpu ${ratio(ours.cpu, base.cpu)}x`);
  const theirs = new Set(base.rows);
  const mine = new Set(ours.rows);
  for (const r of base.rows.filter((x) => !mine.has(x))) console.log(`  baseline only:   ${r}`);
  for (const r of ours.rows.filter((x) => !theirs.has(x))) console.log(`  this build only: ${r}`);
}
await Promise.all(servers.map((s) => s.client.close()));
