// Driver of bench/run-table: one MCP client session against a running `pavonix serve` on the
// demo desktop, with its timing records on as a user has them. Each iteration makes one
// `screenshot` (2880 × 1800 captured, 1280 wide sent), one `screen` with icons and one `screen`
// with text recognition, and asks the peer (a process that runs Tesseract directly on the
// same window's pixels, with the same settings) for one recognition; so the machine's load
// falls on all four alike. Prints one line per round: the median of each, in ms.
// With PEER "-" it makes only the screenshots and the `screen` calls with icons, the burst of
// ordinary calls after which run-table reads the server's RSS.
// Usage: node bench/table.mjs URL KEY PEER ROUNDS ITERATIONS
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(join(process.env.PAVONIX_E2E_DEPS, 'package.json'));
const load = (name) => import(pathToFileURL(require.resolve(name)).href);
const { Client } = await load('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = await load(
  '@modelcontextprotocol/sdk/client/streamableHttp.js');

const [url, key, peerPath] = process.argv.slice(2, 5);
const rounds = Number(process.argv[5] || 3);
const iterations = Number(process.argv[6] || 20);

const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${key}` } },
});
const client = new Client({ name: 'pavonix-bench', version: '1.0.0' });
await client.connect(transport);

// The peer answers one line per request line once its recognition is done.
const withPeer = peerPath !== '-';
const peer = withPeer ? spawn(peerPath, [], { stdio: ['pipe', 'pipe', 'inherit'] }) : null;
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

async function call(name, args) {
  const r = await client.callTool({ name, arguments: args });
  if (r.isError) throw new Error(`${name}: ${r.content[0].text}`);
  return r;
}

const cases = {
  screenshot: () => call('screenshot', {}),
  icons: () => call('screen', { icons: true }),
};
if (withPeer) {
  cases.ocr = () => call('screen', { ocr: true });
  cases.tesseract = peerCall;
}

// Warm every path (the recogniser's data, the server's first captures).
for (const run of Object.values(cases)) await run();
const shot = await call('screenshot', {});
const image = shot.content.find((c) => c.type === 'image');
if (!image) throw new Error('screenshot: no image');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
for (let round = 0; round < rounds; round++) {
  const times = Object.fromEntries(Object.keys(cases).map((k) => [k, []]));
  const names = Object.keys(cases);
  for (let i = 0; i < iterations; i++) {
    // Each iteration starts with another case, so none always follows the same one.
    for (let j = 0; j < names.length; j++) {
      const name = names[(i + j) % names.length];
      const start = process.hrtime.bigint();
      await cases[name]();
      times[name].push(Number(process.hrtime.bigint() - start) / 1e6);
    }
  }
  console.log(
    `round ${round + 1} ` + names.map((n) => `${n} ${median(times[n]).toFixed(2)}`).join(' '));
}
if (withPeer) peer.stdin.end();
await client.close();
