// Starts `pavonix serve` on a free port with a fresh data folder, and connects SDK clients.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import {
  accessSync, constants, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const require = createRequire(join(process.env.PAVONIX_E2E_DEPS, 'package.json'));
const load = (name) => import(pathToFileURL(require.resolve(name)).href);

export const { Client } = await load('@modelcontextprotocol/sdk/client/index.js');
export const { StreamableHTTPClientTransport } = await load(
  '@modelcontextprotocol/sdk/client/streamableHttp.js');
export const { StdioClientTransport } = await load('@modelcontextprotocol/sdk/client/stdio.js');

// A running server: its URL, key and process. `env` adds to the environment; `files` maps
// paths in the data folder to the text they hold when the server starts (settings.json,
// models/whisper/...); `args` is the command line that starts it, `binary` the program, `root`
// the data folder (a new one unless given: a server started again on what another left).
export async function startServer(env = {}, files = {}, args = ['serve'],
  binary = process.env.PAVONIX_BINARY, root = mkdtempSync(join(tmpdir(), 'pavonix-e2e-'))) {
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), text);
  }
  const child = spawn(binary, args, {
    env: { ...process.env, PAVONIX_ROOT: root, HOME: root, PAVONIX_PORT: '0', ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start-up line: ${stderr}`)), 10000);
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
      const m = stderr.match(/http:\/\/127\.0\.0\.1:(\d+)\/mcp/);
      if (m) {
        clearTimeout(timer);
        resolve(new URL(m[0]));
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`pavonix exited with ${code ?? signal}: ${stderr}`));
    });
  });
  const key = readFileSync(join(root, '.mcp_key'), 'utf8').trim();
  return {
    url,
    key,
    root,
    pid: child.pid,
    stderr: () => stderr,
    // Sends the process a signal.
    signal: (name) => child.kill(name),
    // Resolves with the exit status ({ code, signal }) once the process has ended.
    exited,
    // Plays the next step of the scene's script and waits until the simulated Mac says so.
    async playSceneStep() {
      const played = (stderr.match(/Simulated Mac: played scene step/g) ?? []).length;
      child.kill('SIGUSR1');
      const deadline = Date.now() + 10000;
      while ((stderr.match(/Simulated Mac: played scene step/g) ?? []).length === played) {
        if (Date.now() > deadline) throw new Error(`the scene step was not played: ${stderr}`);
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
    },
    // SIGINT, then the exit status.
    async stop() {
      child.kill('SIGINT');
      const result = await exited;
      rmSync(root, { recursive: true, force: true });
      return result;
    },
  };
}

// A connected client. Close it (client.close()) when done: an open client keeps reconnecting
// to its event streams, and its timers keep the test process alive.
export async function connect(server, key = server.key, name = 'pavonix-e2e') {
  const transport = new StreamableHTTPClientTransport(server.url, {
    requestInit: { headers: { Authorization: `Bearer ${key}` } },
    // No stream is resumed here. The client would come back for a stream that ended without
    // a result (one that ended with a JSON-RPC error counts as such), and it forgets all but
    // its latest reconnection timer, which close() then cannot cancel.
    reconnectionOptions: {
      maxRetries: 0,
      initialReconnectionDelay: 1000,
      maxReconnectionDelay: 1000,
      reconnectionDelayGrowFactor: 1,
    },
  });
  const client = new Client({ name, version: '1.0.0' });
  try {
    await client.connect(transport);
  } catch (error) {
    await client.close();
    throw error;
  }
  return { client, transport };
}

// The path of a scene file of tests/e2e/scenes.
export function scenePath(name) {
  return join(fileURLToPath(new URL('.', import.meta.url)), 'scenes', name);
}

// A server started with `env`, `files` and `args` (as startServer takes them) with its connected
// client, started before the tests of the file (or of the suite it is called in) and stopped
// after them by an interrupt, which must end it cleanly; and the calls they make: `call` (an
// answer of one text block), `text` (a success's text), `refusal` (an error's text), `idOf` (the
// element ID on the line of the screen map, with `screen` as its arguments, that names `label`).
// The tests start once `ready(s)` has resolved, when given.
export function session({ env = {}, files = {}, args = ['serve'], ready } = {}) {
  const s = {};
  before(async () => {
    s.server = await startServer(env, files, args);
    ({ client: s.client } = await connect(s.server));
    if (ready) await ready(s);
  });
  after(async () => {
    await s.client.close();
    const { code, signal } = await s.server.stop();
    assert.equal(signal, null);
    assert.equal(code, 0);
  });

  s.call = async (name, args = {}) => {
    const result = await s.client.callTool({ name, arguments: args });
    assert.equal(result.content.length, 1, JSON.stringify(result));
    assert.equal(result.content[0].type, 'text');
    return result;
  };
  s.text = async (name, args = {}) => {
    const result = await s.call(name, args);
    assert.equal(result.isError, false, result.content[0].text);
    return result.content[0].text;
  };
  s.refusal = async (name, args = {}) => {
    const result = await s.call(name, args);
    assert.equal(result.isError, true, result.content[0].text);
    return result.content[0].text;
  };
  s.idOf = async (label, screen = {}) => {
    const map = await s.text('screen', screen);
    const line = map.split('\n').find((l) => l.includes(`"${label}"`));
    assert.ok(line, map);
    const id = line.match(/\b(\d+\.\d+)\b/);
    assert.ok(id, line);
    return id[1];
  };
  return s;
}

// Polls until `read` gives something `ok` accepts, or fails with the last value read.
export async function until(read, ok, what) {
  let last;
  for (let i = 0; i < 100; ++i) {
    last = await read();
    if (ok(last)) return last;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`${what}: ${JSON.stringify(last)}`);
}

// Resolves once a call made through the session `s` is running: the status tool reports the
// activity "active" (its own call does not count).
export function callRunning(s) {
  return until(async () => JSON.parse(await s.text('status')).activity, (a) => a === 'active',
    'the call running');
}

// What text recognition reads, through the session `s`, in a part of a window whose content's
// top-left is the global point `origin`: (left, top, right, bottom) in points from that corner.
export function reader(s, origin) {
  return (left, top, right, bottom) => s.text('read_text', {
    region: `${origin.x + left},${origin.y + top},${origin.x + right},${origin.y + bottom}`,
    ocr: true,
  });
}

// A part of the screen, `region` as "left,top,right,bottom", as the screenshot's JPEG bytes
// (base64) through the session `s`: equal bytes are equal pixels.
export async function screenshotOf(s, region) {
  const shot = await s.client.callTool({ name: 'screenshot', arguments: { region } });
  return shot.content.find((c) => c.type === 'image').data;
}

// The settings the program of the session `s` has saved.
export function savedSettings(s) {
  return JSON.parse(readFileSync(join(s.server.root, 'settings.json'), 'utf8'));
}

// session() on the scene file `scene` of tests/e2e/scenes.
export function sceneSession(scene, env = {}, files = {}) {
  return session({ env: { PAVONIX_SCENE: scenePath(scene), ...env }, files });
}

// The program with its window (`pavonix app`) on the scene file `scene`, in the language `lang`
// (English by default), with `settings` as its saved settings (by default, the permissions
// set-up already seen) and `files` beside them in the data folder.
export function windowSession(scene, settings = '{"macos_permissions_setup_seen": true}',
  { lang = 'en', files = {} } = {}) {
  return session({
    env: { PAVONIX_SCENE: scenePath(scene), PAVONIX_LANG: lang },
    files: { 'settings.json': settings, ...files },
    args: ['app'],
    // The server answers before the program has made its status item and shown its window,
    // which on a busy machine can take a while, and a step played earlier lands on what lies
    // behind. The status item comes first, so both are there once the window is listed.
    ready: (s) => until(() => s.text('windows'), (t) => t.includes('"Pavonix"'),
      'the window shown'),
  });
}

// The window opens 1040 × 700 points centred on the scenes' 1440 × 900 display: its content's
// top-left is this global point.
export const WINDOW = { x: 200, y: 112 };

// Why a private sound server cannot run here (a program it needs is not installed), or
// undefined when it can: a suite that needs one passes this as its `skip`.
export function pulseAudioMissing() {
  const onPath = (name) => (process.env.PATH ?? '').split(delimiter).some((folder) => {
    try {
      accessSync(join(folder, name), constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
  const missing = ['pulseaudio', 'pactl'].filter((name) => !onPath(name));
  if (missing.length === 0) return undefined;
  return `${missing.join(' and ')} not installed: no PulseAudio server for the microphone ` +
    '(scripts/setup installs it)';
}

// A private PulseAudio server without a sound card, started before the tests of the file (or of
// the suite it is called in) and killed after them. Its only source, and so the default
// microphone, is a named pipe of 16 kHz mono signed 16-bit samples: `play` writes into it, and
// a recording gets nothing while nothing is written. `env` points a program's sound clients at
// this server (session({ env: pulse.env })). Check pulseAudioMissing() first.
export function pulseAudio() {
  const folder = mkdtempSync(join(tmpdir(), 'pavonix-pulse-'));
  const fifo = join(folder, 'fifo');
  const env = { PULSE_SERVER: `unix:${join(folder, 'native')}` };
  const p = { env };
  let child;
  let exited;
  before(async () => {
    // The server keeps its runtime and state files in the folder, not the user's.
    const own = { HOME: folder, XDG_RUNTIME_DIR: folder, PULSE_RUNTIME_PATH: folder,
      PULSE_STATE_PATH: folder };
    child = spawn('pulseaudio', [
      '-n', '--daemonize=no', '--exit-idle-time=-1', '--disable-shm=yes', '--use-pid-file=no',
      '-L', `module-native-protocol-unix auth-anonymous=1 socket=${join(folder, 'native')}`,
      '-L', `module-pipe-source source_name=pipe format=s16le rate=16000 channels=1 file=${fifo}`,
    ], { env: { ...process.env, ...own }, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    exited = new Promise((resolve) => child.on('exit', resolve));
    let gone = false;
    exited.then(() => { gone = true; });
    // The socket and the pipe appear before the server has made the pipe its default source.
    const deadline = Date.now() + 30000;
    for (;;) {
      if (gone) throw new Error(`pulseaudio ended at start: ${stderr}`);
      const source = await new Promise((resolve) => execFile('pactl', ['get-default-source'],
        { env: { ...process.env, ...own, ...env } },
        (error, out) => resolve(error ? '' : out.trim())));
      if (source === 'pipe') return;
      if (Date.now() > deadline)
        throw new Error(`pulseaudio never took the pipe as its source: ${stderr}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  });
  after(async () => {
    if (child && child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await exited;
    }
    rmSync(folder, { recursive: true, force: true });
  });
  // Writes samples (an Int16Array) into the pipe; they are recorded at their own pace.
  p.play = async (samples) => {
    assert.ok(existsSync(fifo));
    await writeFile(fifo, Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength));
  };
  return p;
}
