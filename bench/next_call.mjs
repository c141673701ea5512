// One tool call to a running `pavonix serve`, as a fresh client session makes it: prints
// "ms WALL" once it is answered. run-table times with it the text recognition that follows a
// quiet spell, after which the server has let its recogniser's engines go.
// Usage: node bench/next_call.mjs URL KEY TOOL [ARGUMENTS_JSON]
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(join(process.env.PAVONIX_E2E_DEPS, 'package.json'));
const load = (name) => import(pathToFileURL(require.resolve(name)).href);
const { Client } = await load('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = await load(
  '@modelcontextprotocol/sdk/client/streamableHttp.js');

const [url, key, tool, args] = process.argv.slice(2);
const client = new Client({ name: 'pavonix-bench', version: '1.0.0' });
await client.connect(new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${key}` } },
}));
const start = process.hrtime.bigint();
const r = await client.callTool({ name: tool, arguments: JSON.parse(args || '{}') });
const took = Number(process.hrtime.bigint() - start) / 1e6;
if (r.isError) throw new Error(`${tool}: ${r.content[0].text}`);
console.log(`ms ${took.toFixed(1)}`);
await client.close();
