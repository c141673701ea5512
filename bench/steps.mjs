// Driver of bench/run-do: one MCP client session against a running `pavonix serve` on a
// scene with a text field. Times one `do` batch of 40 steps (clicks and typing, one final
// observation) against the same 40 steps as single tool calls, each observing on its own, and
// against them without observation; prints medians, ratios and the machine's load.
// Usage: node bench/steps.mjs URL KEY [ROUNDS]
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(join(process.env.PAVONIX_E2E_DEPS, 'package.json'));
const load = (name) => import(pathToFileURL(require.resolve(name)).href);
const { Client } = await load('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = await load(
  '@modelcontextprotocol/sdk/client/streamableHttp.js');

const [url, key] = process.argv.slice(2, 4);
const rounds = Number(process.argv[4] || 5);

const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${key}` } },
});
const client = new Client({ name: 'pavonix-bench', version: '1.0.0' });
await client.connect(transport);

// 20 clicks into the field and 20 bits of typing, alternating.
const steps = [];
for (let i = 0; i < 20; i++) {
  steps.push({ click: { query: 'Subject' } });
  steps.push({ type_text: { text: 'x' } });
}

async function call(name, args) {
  const r = await client.callTool({ name, arguments: args });
  if (r.isError) throw new Error(`${name}: ${r.content[0].text}`);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Warm every path first.
await call('do', { steps: steps.slice(0, 2) });
await call('click', { query: 'Subject' });
await call('click', { query: 'Subject', observe: false });

// The batch against the same steps as single calls, each observing the screen after it as a
// single call does by default, and each without observing: most of the first anchor is the
// wait for the screen to settle after each call, which a batch makes once. The three take
// turns, each round starting with another.
const singles = (observe) => async () => {
  for (const step of steps) {
    const [[name, args]] = Object.entries(step);
    await call(name, observe ? args : { ...args, observe: false });
  }
};
const cases = {
  batch: () => call('do', { steps }),
  observing: singles(true),
  bare: singles(false),
};
const names = Object.keys(cases);
const times = Object.fromEntries(names.map((n) => [n, []]));
for (let round = 0; round < rounds; round++)
  for (let j = 0; j < names.length; j++) {
    const name = names[(round + j) % names.length];
    const start = process.hrtime.bigint();
    await cases[name]();
    times[name].push(Number(process.hrtime.bigint() - start) / 1e6);
  }
const ratios = (other) => median(times.batch.map((b, i) => b / times[other][i]));
const ms = (v) => `${v.toFixed(1)} ms`;
const loadavg = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`load ${loadavg} on ${availableParallelism()} processors; medians of ${rounds} rounds`);
console.log(`do with 40 steps:                  ${ms(median(times.batch))}`);
console.log(`40 single calls, each observing:   ${ms(median(times.observing))}`);
console.log(`40 single calls, none observing:   ${ms(median(times.bare))}`);
const observing = ratios('observing');
console.log(`batch / observing calls ${observing.toFixed(3)} (target below 0.25): ` +
  `${observing < 0.25 ? 'met' : 'MISSED'}`);
console.log(`batch / calls without observation ${ratios('bare').toFixed(3)} ` +
  '(the steps themselves; the batch adds its one observation)');
await client.close();
