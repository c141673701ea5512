// Driver of bench/run-burst: SESSIONS MCP sessions against one server, each on its own
// keep-alive connection, calling tools/list back to back for SECONDS; prints the calls made.
// Usage: node bench/burst.mjs URL KEY SESSIONS SECONDS
import http from 'node:http';

const [url, key, sessionsText, secondsText] = process.argv.slice(2);
const target = new URL(url);
const sessions = Number(sessionsText);
const end = Date.now() + Number(secondsText) * 1000;

function post(agent, session, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: target.hostname, port: target.port, path: target.pathname, method: 'POST', agent,
      headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json',
        Accept: 'application/json, text/event-stream', ...(session ? { 'Mcp-Session-Id': session } : {}) },
    }, (res) => {
      res.on('data', () => {});
      res.on('end', () => resolve(res));
    });
    req.on('error', reject);
    req.end(body);
  });
}

let calls = 0;
await Promise.all(Array.from({ length: sessions }, async (_, i) => {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const opened = await post(agent, null, JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: `burst-${i}`, version: '1' } } }));
  const session = opened.headers['mcp-session-id'];
  await post(agent, session, JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }));
  for (let id = 2; Date.now() < end; ++id) {
    await post(agent, session, JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/list' }));
    ++calls;
  }
  agent.destroy();
}));
console.log(calls);
