// Driver of bench/run-table: MCP client sessions against running `pavonix serve` servers on
// the demo desktop, with their timing records on as a user has them: this build and, when
// given, a baseline build (such as one from before a change), which take turns. Each iteration
// makes one `screenshot` (2880 × 1800 captured, 1280 wide sent), one `screen` with icons and
// one `screen` with text recognition on each server, and asks the peer (a process that runs
// Tesseract directly on the same window's pixels, with the same settings) for one recognition;
// so the machine's load falls on all alike. Before each call that captures, the front window's
// text changes (its last letter replaced by the next of the alphabet, not timed), as an agent's
// own action changes the screen before it looks again: no capture is of the screen it saw
// last. The cases run in another order in each iteration. Prints one line per round: the
// median of each case, in ms; a baseline's cases end in "@baseline".
// With PEER "-" it makes only the server's calls, no recognition by the peer: the burst of
// ordinary calls after which run-table reads a server's RSS.
// Usage: node bench/table.mjs PEER ROUNDS ITERATIONS URL KEY [BASELINE_URL BASELINE_KEY]
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { started } from './children.mjs';

const require = createRequire(join(process.env.PAVONIX_E2E_DEPS, 'package.json'));
const load = (name) => import(pathToFileURL(require.resolve(name)).href);
const { Client } = await load('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = await load(
  '@modelcontextprotocol/sdk/client/streamableHttp.js');

const [peerPath, roundsText, iterationsText, ...servers] = process.argv.slice(2);
const rounds = Number(roundsText || 3);
const iterations = Number(iterationsText || 20);

async function connect(url, key) {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${key}` } },
  });
  const client = new Client({ name: 'pavonix-bench', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// The peer answers one line per request line once its recognition is done.
const withPeer = peerPath !== '-';
const peer = withPeer ? started(spawn(peerPath, [], { stdio: ['pipe', 'pipe', 'inherit'] })) : null;
const lines = withPeer ? createInterface({ input: peer.stdout })[Symbol.asyncIterator]() : null;
async function peerCall() {
  peer.stdin.write('read\n');
  const { value, done } = await lines.next();
  if (done || !value.startsWith('ok')) throw new Error(`peer: ${value}`);
  return value;
}
if (withPeer) {
  const ready = await lines.next();
  if (ready.done || ready.value !== 'ready') throw new Error(`peer did not start: ${ready.value}`);
}

// Each case: what is timed, and whether the screen changes first (untimed).
const cases = {};
const clients = [];
for (let i = 0; i + 1 < servers.length; i += 2) {
  const client = await connect(servers[i], servers[i + 1]);
  clients.push(client);
  const suffix = i === 0 ? '' : '@baseline';
  const call = async (name, args) => {
    const r = await client.callTool({ name, arguments: args });
    if (r.isError) throw new Error(`${name}${suffix}: ${r.content[0].text}`);
    return r;
  };
  // The focused text area of the front window ends in another letter each time (the
  // recogniser answers a picture it read last without reading it again).
  let typed = 0;
  const change = async () => {
    if (typed > 0) await call('press', { keys: 'backspace', observe: false });
    await call('type_text', { text: String.fromCharCode(97 + (typed++ % 26)), observe: false });
  };
  cases[`screenshot${suffix}`] = { run: () => call('screenshot', {}), change };
  cases[`icons${suffix}`] = { run: () => call('screen', { icons: true }), change };
  cases[`ocr${suffix}`] = { run: () => call('screen', { ocr: true }), change };
}
if (withPeer) cases.tesseract = { run: peerCall };

// Warm every path (the recogniser's data, the servers' first captures).
for (const [name, { run, change }] of Object.entries(cases)) {
  if (change) await change();
  const r = await run();
  if (name.startsWith('screenshot') && !r.content.some((c) => c.type === 'image'))
    throw new Error(`${name}: no image`);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const names = Object.keys(cases);
// A fixed sequence of pseudo-random orders, the same in every run.
let seed = 48;
const random = () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
};
const shuffled = (xs) => {
  const out = [...xs];
  for (let k = out.length - 1; k > 0; k--) {
    const r = Math.floor(random() * (k + 1));
    [out[k], out[r]] = [out[r], out[k]];
  }
  return out;
};
for (let round = 0; round < rounds; round++) {
  const times = Object.fromEntries(names.map((k) => [k, []]));
  for (let i = 0; i < iterations; i++) {
    // Each iteration runs the cases in another order, so that no case always follows the
    // same one (the peer's recognition leaves the processors busy for a while).
    for (const name of shuffled(names)) {
      const { run, change } = cases[name];
      if (change) await change();
      const start = process.hrtime.bigint();
      await run();
      times[name].push(Number(process.hrtime.bigint() - start) / 1e6);
    }
  }
  console.log(
    `round ${round + 1} ` + names.map((n) => `${n} ${median(times[n]).toFixed(2)}`).join(' '));
}
if (withPeer) peer.stdin.end();
for (const client of clients) await client.close();
