// Driver of bench/run-recipes: the recipe tools on a recipes file made elsewhere and synced in,
// one line of 170,000 small recipes (12.9 MB), against fresh servers of each build given. For
// each build: the peak resident memory of 1, 8 and 48 `recipe` calls at once for a name not
// there and for one near the end (of an app not in front: found, not replayed), each on a server
// of its own; then, each on a server of its own, one counted replay and one `save_recipe` on the
// file, with how long each took, the peak, the size of the file after it and whether the file can
// still be read (a replay after it finds the recipe).
// Usage: node bench/recipes.mjs BINARY...   (the servers run on the cores this is given)
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(join(process.env.PAVONIX_E2E_DEPS, 'package.json'));
const load = (name) => import(pathToFileURL(require.resolve(name)).href);
const { Client } = await load('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = await load(
  '@modelcontextprotocol/sdk/client/streamableHttp.js');

const COUNT = 170_000;
// The app in front of the default scene, whose recipe replays, and one not in front, whose
// recipe is found but not replayed.
const APP = 'TextEdit';
const ASIDE = 'Lookups';
const MIB = 1024 * 1024;
const file = JSON.stringify(Object.fromEntries([
  ['r1', { about: 'closes', steps: [{ press: 'escape' }], runs: 0 }],
  ...Array.from({ length: COUNT }, (_, i) => [`synced ${String(i).padStart(6, '0')}`,
    { about: 'saves a file', steps: [{ press: 'cmd+s' }], runs: i % 7 }]),
]));

const peakMiB = (pid) =>
  Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+)/)[1]) / 1024;
const now = () => Number(process.hrtime.bigint()) / 1e6;

// A server of `binary` on a data folder holding the file.
async function serve(binary) {
  const root = mkdtempSync(join(tmpdir(), 'pavonix-recipes-'));
  mkdirSync(join(root, 'apps'));
  for (const app of [APP, ASIDE]) writeFileSync(join(root, 'apps', `${app.toLowerCase()}.exe.recipes.json`), file);
  const child = spawn(binary, ['serve'], {
    env: { ...process.env, PAVONIX_ROOT: root, HOME: root, PAVONIX_PORT: '0' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  const url = await new Promise((resolve, reject) => {
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
      const m = stderr.match(/http:\/\/127\.0\.0\.1:\d+\/mcp/);
      if (m) resolve(new URL(m[0]));
    });
    child.on('exit', () => reject(new Error(stderr)));
  });
  const key = readFileSync(join(root, '.mcp_key'), 'utf8').trim();
  const clients = [];
  const connect = async () => {
    const client = new Client({ name: 'pavonix-bench', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(url, {
      requestInit: { headers: { Authorization: `Bearer ${key}` } },
    }), { timeout: 600_000 });
    clients.push(client);
    return client;
  };
  return {
    pid: child.pid, root, connect,
    recipes: join(root, 'apps', 'textedit.exe.recipes.json'),
    async stop() {
      await Promise.all(clients.map((c) => c.close()));
      child.kill('SIGINT');
      await new Promise((resolve) => child.on('exit', resolve));
      rmSync(root, { recursive: true, force: true });
    },
  };
}

const call = async (client, name, args) => {
  const r = await client.callTool({ name, arguments: args }, undefined, { timeout: 600_000 });
  return { error: r.isError, text: r.content[0].text };
};

for (const binary of process.argv.slice(2)) {
  console.log(binary);
  for (const [what, name] of [['missing', 'not there'], ['near the end', `synced ${COUNT - 10}`]]) {
    const peaks = [];
    for (const calls of [1, 8, 48]) {
      const server = await serve(binary);
      const clients = await Promise.all(Array.from({ length: calls }, () => server.connect()));
      const answers = await Promise.all(clients.map((c) => call(c, 'recipe', { app: ASIDE, name })));
      const lengths = new Set(answers.map((a) => a.text.length));
      const failed = answers.filter((a) => what === 'missing' ? !a.text.startsWith('no recipe')
        : !a.text.startsWith(`Focus "${ASIDE}" before running its recipe.`)).length;
      peaks.push(`${calls}: ${peakMiB(server.pid).toFixed(1)} MiB` +
        `${failed ? ` (${failed} not answered so)` : ''}` +
        (what === 'missing' ? ` (refusal ${[...lengths].join('/')} chars)` : ''));
      await server.stop();
    }
    console.log(`  recipe, ${what}: ${peaks.join(', ')}`);
  }
  for (const [what, name, args] of [
    ['counted replay', 'recipe', { name: 'r1' }],
    // The file holds more recipes than a save adds to: it replaces one.
    ['save_recipe', 'save_recipe', { name: 'synced 000005', app: APP, steps: [{ press: 'cmd+w' }] }],
  ]) {
    const server = await serve(binary);
    const client = await server.connect();
    const before = statSync(server.recipes).size;
    const start = now();
    const r = await call(client, name, args);
    const ms = now() - start;
    const peak = peakMiB(server.pid);
    const counter = r.text.match(/Could not update the run counter: .*/);
    const after = statSync(server.recipes).size;
    const again = await call(client, 'recipe', { name: 'r1' });
    console.log(`  ${what}: ${ms.toFixed(0)} ms, peak ${peak.toFixed(1)} MiB, ` +
      `${r.error ? `refused: ${r.text.slice(0, 120)}` : 'done'}` +
      `${counter ? `, ${counter[0].slice(0, 120)}` : ''}; file ${(before / MIB).toFixed(1)} -> ` +
      `${(after / MIB).toFixed(1)} MiB; a replay after it: ${again.text.split('\n')[0].slice(0, 80)}`);
    await server.stop();
  }
}
