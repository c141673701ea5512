// Driver of bench/run-do: one MCP client session against a running `pavonix serve` on a
// scene with a text field. Times one `do` batch of 40 steps (clicks and typing, one final
// observation) against the same 40 steps as single tool calls, each observing on its own.
// Usage: node bench/steps.mjs URL KEY [ROUNDS]
import { createRequire } from 'node:module';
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

async function timed(fn) {
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const start = process.hrtime.bigint();
    await fn();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

// Warm both paths first.
await call('do', { steps: steps.slice(0, 2) });
await call('click', { query: 'Subject' });

const batch = await timed(() => call('do', { steps }));
const single = await timed(async () => {
  for (const step of steps) {
    const [[name, args]] = Object.entries(step);
    await call(name, args);
  }
});
const ms = (v) => `${v.toFixed(1)} ms`;
const ratio = batch / single;
console.log(`do with 40 steps:    median ${ms(batch)} (${rounds} rounds)`);
console.log(`40 single calls:     median ${ms(single)} (${rounds} rounds)`);
console.log(`ratio ${ratio.toFixed(3)} (target below 0.25): ${ratio < 0.25 ? 'met' : 'MISSED'}`);
await client.close();
