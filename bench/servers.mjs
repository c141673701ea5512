// What the drivers that measure running `pavonix serve` processes side by side share: a client
// session on each, the server's processor time from /proc (and its threads' during a call), the
// median of a round, and regions of a scene's front window to read.
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(join(process.env.PAVONIX_E2E_DEPS, 'package.json'));
const load = (name) => import(pathToFileURL(require.resolve(name)).href);
const { Client } = await load('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = await load(
  '@modelcontextprotocol/sdk/client/streamableHttp.js');

// The servers named by PID URL KEY triples, this build's first and the baseline's after it,
// each with a connected client and `fields` of its own.
export const connectServers = async (triples, fields) => {
  const servers = [];
  for (let i = 0; i + 2 < triples.length; i += 3) {
    const client = new Client({ name: 'pavonix-bench', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(triples[i + 1]), {
      requestInit: { headers: { Authorization: `Bearer ${triples[i + 2]}` } },
    }));
    servers.push({ name: i === 0 ? 'this build' : 'baseline', pid: triples[i], client, ...fields() });
  }
  return servers;
};

// The server's processor time so far, in ms (user and system, in clock ticks of 10 ms).
export const cpu = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) * 10;
};

// How long each of the server's threads has run so far, in ms, by thread id (its schedstat, in
// ns); a thread that ends while they are read is left out.
const threadTimes = (pid) => {
  const times = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const schedstat = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8');
      times.set(tid, Number(schedstat.split(' ')[0]) / 1e6);
    } catch (e) {
      if (e.code !== 'ENOENT' && e.code !== 'ESRCH') throw e;
    }
  }
  return times;
};

// How often threadsDuring looks at the threads: a thread that ends is counted up to its last look.
const LOOK_MS = 20;

// What `work` gives, and how long each of the server's threads ran while it did, in ms, busiest
// first (those that did not run left out).
export const threadsDuring = async (pid, work) => {
  const before = threadTimes(pid);
  const seen = new Map();
  const look = () => { for (const [tid, ms] of threadTimes(pid)) seen.set(tid, ms); };
  const timer = setInterval(look, LOOK_MS);
  try {
    const result = await work();
    look();
    const ran = [...seen].map(([tid, ms]) => ms - (before.get(tid) ?? 0)).filter((ms) => ms > 0);
    return { result, ran: ran.sort((a, b) => b - a) };
  } finally {
    clearInterval(timer);
  }
};

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// The scene's front window (its front app's first), its top edge moved down by `k` points, as
// `screen` takes a region: left, top, right and bottom. Each `k` is another picture of the
// window's text (a region is read on its rows from side to side of the window): the recogniser
// answers a picture it read lately without reading it again.
export const frontWindow = (scene, k = 0) => {
  const shown = JSON.parse(readFileSync(scene, 'utf8'));
  const [x, y, w, h] = shown.apps.find((a) => a.name === shown.frontmost).windows[0].bounds;
  return `${x},${y + k},${x + w},${y + h}`;
};
