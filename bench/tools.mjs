// Driver of bench/run-tools: one MCP client session against a running `pavonix serve` on the
// demo desktop. Times `screen` (end to end) against `tools/list` on the same connection and
// prints median and p99 of each; writes the map's text to MAP_FILE for the token estimate.
// Usage: node bench/tools.mjs URL KEY MAP_FILE [CALLS]
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(join(process.env.PAVONIX_E2E_DEPS, 'package.json'));
const load = (name) => import(pathToFileURL(require.resolve(name)).href);
const { Client } = await load('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = await load(
  '@modelcontextprotocol/sdk/client/streamableHttp.js');

const [url, key, mapFile] = process.argv.slice(2, 5);
const calls = Number(process.argv[5] || 300);

const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${key}` } },
});
const client = new Client({ name: 'pavonix-bench', version: '1.0.0' });
await client.connect(transport);

async function timed(fn) {
  const times = [];
  for (let i = 0; i < calls; i++) {
    const start = process.hrtime.bigint();
    await fn();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.ceil(q * times.length) - 1)];
  return { median: at(0.5), p99: at(0.99) };
}

// Warm both paths first.
const map = await client.callTool({ name: 'screen', arguments: { scope: 'all' } });
if (map.isError) throw new Error(map.content[0].text);
writeFileSync(mapFile, map.content[0].text);
await client.listTools();

const list = await timed(() => client.listTools());
const screen = await timed(async () => {
  const r = await client.callTool({ name: 'screen', arguments: { scope: 'all' } });
  if (r.isError) throw new Error(r.content[0].text);
});
const ms = (v) => `${v.toFixed(3)} ms`;
console.log(`tools/list: median ${ms(list.median)}, p99 ${ms(list.p99)} (${calls} calls)`);
console.log(`screen:     median ${ms(screen.median)}, p99 ${ms(screen.p99)} (${calls} calls)`);
const added = screen.median - list.median;
console.log(`the map adds ${ms(added)} median (target at most 3 ms): ${added <= 3 ? 'met' : 'MISSED'}`);
await client.close();
