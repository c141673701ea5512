// The reference for the benchmark: the official TypeScript SDK's streamable HTTP transport,
// one stateful session per client, serving the tool definitions given in a JSON file. A call
// answers at once with the result that the server under test gave to the same call (the
// second file: an array of {params, result}, params as {name, arguments}); a call of a listed
// tool with other arguments answers with an empty result, any other name is the error "tool
// not found".
//
//   node reference_server.mjs TOOLS.json CALLS.json KEY     (prints "listening PORT")
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const deps = process.env.PAVONIX_E2E_DEPS;
const require = createRequire(join(deps, 'package.json'));
const load = (name) => import(pathToFileURL(require.resolve(name)).href);
const { Server } = await load('@modelcontextprotocol/sdk/server/index.js');
const { StreamableHTTPServerTransport } = await load(
  '@modelcontextprotocol/sdk/server/streamableHttp.js');
const { CallToolRequestSchema, ErrorCode, ListToolsRequestSchema, McpError, isInitializeRequest } =
  await load('@modelcontextprotocol/sdk/types.js');

const [toolsFile, callsFile, key] = process.argv.slice(2);
const tools = JSON.parse(readFileSync(toolsFile, 'utf8')).tools;
const names = new Set(tools.map((t) => t.name));
const callKey = ({ name, arguments: args }) => `${name} ${JSON.stringify(args ?? {})}`;
const results = new Map(
  JSON.parse(readFileSync(callsFile, 'utf8')).map(({ params, result }) => [callKey(params), result]));
const transports = new Map();

const readBody = (req) =>
  new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });

const server = http.createServer(async (req, res) => {
  if (req.headers.authorization !== `Bearer ${key}`) {
    res.writeHead(401, { 'www-authenticate': 'Bearer realm="reference"' }).end();
    return;
  }
  let body;
  if (req.method === 'POST') body = JSON.parse(await readBody(req));
  const id = req.headers['mcp-session-id'];
  let transport = id ? transports.get(id) : undefined;
  if (!transport) {
    if (id || req.method !== 'POST' || !isInitializeRequest(body)) {
      res.writeHead(id ? 404 : 400).end();
      return;
    }
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (sid) => transports.set(sid, transport),
    });
    transport.onclose = () => transport.sessionId && transports.delete(transport.sessionId);
    const mcp = new Server({ name: 'reference', version: '1.0.0' }, { capabilities: { tools: {} } });
    mcp.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
    mcp.setRequestHandler(CallToolRequestSchema, async (request) => {
      if (!names.has(request.params.name)) throw new McpError(ErrorCode.InvalidParams, 'tool not found');
      return results.get(callKey(request.params)) ?? { content: [] };
    });
    await mcp.connect(transport);
  }
  await transport.handleRequest(req, res, body);
});
server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => console.log(`listening ${server.address().port}`));
