// Driver of bench/run-tools: one MCP client session against a running `pavonix serve` on the
// demo desktop. Times `screen` (end to end) against a tools/call the server answers at once,
// on the same connection, taking turns, and prints median and p99 of each, what the map adds
// and the load; writes the map's text to MAP_FILE for the token estimate.
// Usage: node bench/tools.mjs URL KEY MAP_FILE [CALLS]
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { availableParallelism } from 'node:os';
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

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const p99 = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(0.99 * s.length) - 1)];
};

// The anchor: a tools/call on the same client path that the server answers at once (its
// arguments do not decode), so the difference is the server's work for the map. tools/list
// would not do: the client checks the schemas it gets, a few ms of its own work.
const cheap = () => client.callTool({ name: 'status', arguments: { threads: 'yes' } });
const screen = async () => {
  const r = await client.callTool({ name: 'screen', arguments: { scope: 'all' } });
  if (r.isError) throw new Error(r.content[0].text);
};

// Warm both paths first.
const map = await client.callTool({ name: 'screen', arguments: { scope: 'all' } });
if (map.isError) throw new Error(map.content[0].text);
writeFileSync(mapFile, map.content[0].text);
await cheap();

// Rounds in which the two take turns; each figure is the median over the rounds.
const rounds = 3;
const per = Math.max(1, Math.round(calls / rounds));
const all = { cheap: [], screen: [] };
const added = [];
for (let round = 0; round < rounds; round++) {
  const times = { cheap: [], screen: [] };
  for (let i = 0; i < per; i++)
    for (const [name, fn] of i % 2 ? [['screen', screen], ['cheap', cheap]]
      : [['cheap', cheap], ['screen', screen]]) {
      const start = process.hrtime.bigint();
      await fn();
      times[name].push(Number(process.hrtime.bigint() - start) / 1e6);
    }
  all.cheap.push(...times.cheap);
  all.screen.push(...times.screen);
  added.push(median(times.screen) - median(times.cheap));
}
const ms = (v) => `${v.toFixed(3)} ms`;
const loadavg = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`load ${loadavg} on ${availableParallelism()} processors; ${rounds} rounds of ${per}`);
console.log(`cheap call: median ${ms(median(all.cheap))}, p99 ${ms(p99(all.cheap))}`);
console.log(`screen:     median ${ms(median(all.screen))}, p99 ${ms(p99(all.screen))}`);
const add = median(added);
console.log(`the map adds ${ms(add)}, median of the rounds (target at most 3 ms): ` +
  `${add <= 3 ? 'met' : 'MISSED'}`);
await client.close();
