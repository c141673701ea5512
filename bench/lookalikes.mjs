// Driver of bench/run-lookalikes: how builds of pavonix read painted lines of words whose letters
// the Latin and Cyrillic scripts draw alike, each line in a window of English or of Russian, at
// two pixels per point and at one. For each scene and scale, each build's server in turn reads
// the window once (`screen` with text recognition), and each recognised row goes to the painted
// line whose frame holds its top-left corner. Prints one line per painted line with every
// build's reading ("=" when exact), the rows no painted line holds (the title, anything read
// where nothing is written), and per build the lines read exactly and those it reads further
// from the painted text (in letters changed, added or lost) than another build does.
// Usage: node bench/lookalikes.mjs SCENES LABEL=PROGRAM...   (SCENES: comma-separated paths)
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { pathToFileURL } from 'node:url';

import {
  folded, ocrRows, paintedLines, readingsOf, sceneAtScale,
} from '../tests/e2e/painted_lines.mjs';
import { started } from './children.mjs';

const require = createRequire(join(process.env.PAVONIX_E2E_DEPS, 'package.json'));
const load = (name) => import(pathToFileURL(require.resolve(name)).href);
const { Client } = await load('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = await load(
  '@modelcontextprotocol/sdk/client/streamableHttp.js');

const [sceneList, ...programs] = process.argv.slice(2);
const builds = programs.map((arg) => {
  const at = arg.indexOf('=');
  return { label: arg.slice(0, at), program: arg.slice(at + 1) };
});
const SCALES = [2, 1];
// Reads of a window a build may try before its failure ends the bench.
const TRIES = 3;

const work = mkdtempSync(join(tmpdir(), 'pavonix-lookalikes-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

// `program serve` on a free port with a fresh data folder showing `scene`, with a client.
async function serve(program, scene) {
  const root = mkdtempSync(join(work, 'server-'));
  const child = started(spawn(program, ['serve'], {
    env: { ...process.env, PAVONIX_ROOT: root, HOME: root, PAVONIX_PORT: '0', PAVONIX_SCENE: scene },
    stdio: ['ignore', 'ignore', 'pipe'],
  }));
  let stderr = '';
  const url = await new Promise((resolve, reject) => {
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
      const m = stderr.match(/http:\/\/127\.0\.0\.1:\d+\/mcp/);
      if (m) resolve(new URL(m[0]));
    });
    child.on('exit', (code) => reject(new Error(`${program} exited with ${code}: ${stderr}`)));
  });
  const key = readFileSync(join(root, '.mcp_key'), 'utf8').trim();
  const client = new Client({ name: 'pavonix-bench', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${key}` } },
  }));
  return {
    client,
    async stop() {
      await client.close();
      const ended = new Promise((resolve) => child.on('exit', resolve));
      child.kill('SIGINT');
      await ended;
    },
  };
}

// Letters changed, added or lost between two texts (by code point).
function distance(a, b) {
  const s = [...a], t = [...b];
  let row = Array.from({ length: t.length + 1 }, (_, j) => j);
  for (let i = 1; i <= s.length; ++i) {
    const next = [i];
    for (let j = 1; j <= t.length; ++j)
      next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (s[i - 1] === t[j - 1] ? 0 : 1));
    row = next;
  }
  return row[t.length];
}

const table = []; // { where, painted, read: [text per build] }
const others = []; // { where, build, text }
for (const scenePath of sceneList.split(',')) {
  const lines = paintedLines(scenePath);
  for (const scale of SCALES) {
    const where = `${basename(scenePath, '.json')}@${scale}x`;
    const path = sceneAtScale(scenePath, scale, work);
    const rows = lines.map((l) => ({ where, painted: l.text, read: [] }));
    for (const build of builds) {
      const server = await serve(build.program, path);
      // On a busy machine a read may miss the capture deadline: it is tried again.
      let answer;
      for (let attempt = 0; attempt < TRIES && (!answer || answer.isError); ++attempt)
        answer = await server.client.callTool({ name: 'screen', arguments: { ocr: true } });
      await server.stop();
      if (answer.isError) throw new Error(`${build.label}, ${where}: ${answer.content[0].text}`);
      const { readings, others: elsewhere } = readingsOf(ocrRows(answer.content[0].text), lines);
      readings.forEach((text, i) => rows[i].read.push(text));
      for (const r of elsewhere)
        others.push({ where, build: build.label, text: `"${r.text}" at ${r.box[0]},${r.box[1]}` });
    }
    table.push(...rows);
  }
}

const width = Math.max(...table.map((r) => JSON.stringify(r.painted).length)) + 2;
const cell = (text, painted) => (text === painted ? '=' : JSON.stringify(text));
console.log(`${'where'.padEnd(20)}${'painted'.padEnd(width)}${builds.map((b) => b.label).join(' | ')}`);
for (const r of table) {
  console.log(`${r.where.padEnd(20)}${JSON.stringify(r.painted).padEnd(width)}` +
    r.read.map((t) => cell(t, r.painted)).join(' | '));
}
console.log('\nrows read where no line is painted:');
for (const o of others) console.log(`  ${o.where.padEnd(18)} ${o.build}: ${o.text}`);
console.log(`\n${table.length} painted lines`);
// Lines a build reads further from the painted text than build `j` does, by `measure`.
const further = (i, j, measure) =>
  table.filter((r) => measure(r.read[i], r.painted) > measure(r.read[j], r.painted)).length;
const alike = (a, b) => distance(folded(a), folded(b));
builds.forEach((b, i) => {
  const exact = table.filter((r) => r.read[i] === r.painted).length;
  const worse = builds.map((other, j) => (j === i ? '' : `, further than ${other.label} on ` +
    `${further(i, j, distance)} (${further(i, j, alike)} beyond the script of look-alike letters)`))
    .join('');
  console.log(`  ${b.label}: ${exact} exact${worse}`);
});
if (builds.length > 1) console.log('\nlines this build reads further from the painted text:');
builds.forEach((other, j) => {
  for (const r of table.filter((x) => j > 0 && distance(x.read[0], x.painted) > distance(x.read[j], x.painted)))
    console.log(`  than ${other.label}: ${r.where} ${JSON.stringify(r.painted)}: ${JSON.stringify(r.read[0])} against ${JSON.stringify(r.read[j])}`);
});
