// Answer streams as clients meet them: an answer cut mid-way and resumed by the SDK client, one
// too large to keep, request bodies sent in chunks, and large answers that wait for memory.
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { Client, connect, startServer, StreamableHTTPClientTransport } from './harness.mjs';

const MIB = 1024 * 1024;

// An app's notes file of about `bytes`, in short lines: its answer, with each line feed
// written as \n, is a third larger.
function notes(server, app, bytes) {
  const dir = join(server.root, 'apps');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${app.toLowerCase()}.exe.md`), 'ab\n'.repeat(Math.floor(bytes / 3)));
}

// A fetch that cuts the next event stream answering a POST after 64 KiB, as a lost connection
// does, and notes every GET: whether it resumed (Last-Event-ID), its status, and whether the
// stream of a GET that did not resume has ended.
function cuttingFetch() {
  const seen = { resumes: [], standalone: [] };
  let cutNext = false;
  const fetchFn = async (url, init) => {
    const response = await fetch(url, init);
    const headers = new Headers(init?.headers);
    if (init?.method === 'GET') {
      const resumed = headers.get('last-event-id');
      if (resumed) {
        seen.resumes.push({ id: resumed, status: response.status });
        return response;
      }
      const entry = { status: response.status, ended: false };
      seen.standalone.push(entry);
      if (!response.body) return response;
      const reader = response.body.getReader();
      const body = new ReadableStream({
        async pull(controller) {
          const { value, done } = await reader.read().catch(() => ({ done: true }));
          if (done) {
            entry.ended = true;
            controller.close();
          } else {
            controller.enqueue(value);
          }
        },
        cancel: (reason) => reader.cancel(reason),
      });
      return new Response(body, response);
    }
    if (!cutNext || !response.headers.get('content-type')?.startsWith('text/event-stream')) return response;
    cutNext = false;
    const reader = response.body.getReader();
    let read = 0;
    const body = new ReadableStream({
      async pull(controller) {
        if (read >= 64 * 1024) {
          await reader.cancel();
          controller.error(new TypeError('terminated'));
          return;
        }
        const { value, done } = await reader.read();
        if (done) return controller.close();
        read += value.length;
        controller.enqueue(value);
      },
    });
    return new Response(body, response);
  };
  return { fetchFn, seen, cut: () => { cutNext = true; } };
}

test('an answer cut mid-way is resumed whole; one too large to keep ends with a clear error', async () => {
  const server = await startServer();
  notes(server, 'Kept', 3 * MIB);
  notes(server, 'Huge', 15 * MIB); // about 20 MB of answer: more than the 16 MiB kept
  const { fetchFn, seen, cut } = cuttingFetch();
  const transport = new StreamableHTTPClientTransport(server.url, {
    requestInit: { headers: { Authorization: `Bearer ${server.key}` } },
    fetch: fetchFn,
    reconnectionOptions: { maxRetries: 2, initialReconnectionDelay: 100,
      maxReconnectionDelay: 100, reconnectionDelayGrowFactor: 1 },
  });
  const errors = [];
  transport.onerror = (e) => errors.push(e.message);
  const client = new Client({ name: 'pavonix-e2e', version: '1.0.0' });
  try {
    await client.connect(transport);
    // The client opens its own event stream once the session is set up.
    while (!seen.standalone.length) await new Promise((r) => setTimeout(r, 10));

    cut();
    const kept = await client.callTool({ name: 'app_notes', arguments: { app: 'Kept' } });
    assert.equal(kept.content[0].text.length, Math.floor(3 * MIB / 3) * 3);
    assert.equal(seen.resumes.length, 1);
    assert.equal(seen.resumes[0].status, 200);

    cut();
    const started = Date.now();
    await assert.rejects(client.callTool({ name: 'app_notes', arguments: { app: 'Huge' } }), {
      code: -32603,
      message: 'MCP error -32603: The answer was too large to keep for resumption and is gone; ' +
        'make the call again.',
    });
    // Well before the client would have given up waiting (60 s).
    assert.ok(Date.now() - started < 20000);
    // The client comes back once more after the error (it counts an error as no answer); that
    // stream is told of no more, and never with the events of another stream.
    while (seen.resumes.length < 4) await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(seen.resumes.slice(1).map((r) => r.status), [200, 400, 400]);

    // The client's own event stream was left alone throughout.
    assert.equal(seen.standalone.length, 1);
    assert.equal(seen.standalone[0].status, 200);
    assert.equal(seen.standalone[0].ended, false);
    // And the session goes on.
    assert.equal((await client.callTool({ name: 'app_notes', arguments: { app: 'None' } })).isError,
      false);
  } finally {
    await client.close();
    assert.equal((await server.stop()).code, 0);
  }
});

// A POST of `body` in chunks (no Content-Length) in a session, on a connection of its own; gives
// the status and the body of the answer.
function chunked(server, session, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(server.url, {
      method: 'POST',
      agent: false,
      headers: { Authorization: `Bearer ${server.key}`, 'Content-Type': 'application/json',
        Accept: 'application/json, text/event-stream', 'Mcp-Session-Id': session },
    }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.write(body.slice(0, 10));
    req.end(body.slice(10));
  });
}

async function openSession(server) {
  const response = await fetch(server.url, {
    method: 'POST',
    headers: { Authorization: `Bearer ${server.key}`, 'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: {
      protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'chunks', version: '1' } } }),
  });
  await response.text();
  return response.headers.get('mcp-session-id');
}

test('small chunked bodies cost what they are: batches that run long hold no memory for others', async () => {
  const server = await startServer();
  try {
    const sessions = await Promise.all([0, 1, 2].map(() => openSession(server)));
    const call = (id, name, args) =>
      JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });
    // Two small batches that wait long, sent in chunks.
    const batches = sessions.slice(0, 2).map((session) => chunked(server, session,
      call(2, 'do', { observe: false, steps: [{ wait: { text: 'no such text anywhere', timeout: 40 } }] })));
    await new Promise((r) => setTimeout(r, 500));
    const started = Date.now();
    const windows = await chunked(server, sessions[2], call(2, 'windows', {}));
    assert.equal(windows.status, 200, windows.text);
    assert.match(windows.text, /"result"/);
    assert.ok(Date.now() - started < 10000, `answered after ${Date.now() - started} ms`);
    // The batches end with their sessions.
    await Promise.all(sessions.slice(0, 2).map((session) => fetch(server.url, {
      method: 'DELETE', headers: { Authorization: `Bearer ${server.key}`, 'Mcp-Session-Id': session } })));
    await Promise.all(batches);
  } finally {
    assert.equal((await server.stop()).code, 0);
  }
});

// A tool call on a connection of its own, sent as it is, once `enough` bytes of its answer have
// come: the connection is then closed, or with `keep` left open and unread. Gives the socket.
function rawCall(server, session, id, name, args, { enough = 1, keep = false } = {}) {
  const body = JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(server.url.port), '127.0.0.1');
    let got = 0;
    socket.on('error', reject);
    socket.on('close', () => reject(new Error(`closed after ${got} bytes of the answer`)));
    socket.on('data', (d) => {
      got += d.length;
      if (got < enough) return;
      socket.removeAllListeners('data');
      socket.removeAllListeners('close');
      if (keep) socket.pause();
      else socket.destroy();
      resolve(socket);
    });
    socket.write(`POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${server.key}\r\n` +
      'Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n' +
      `Mcp-Session-Id: ${session}\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
  });
}

// Eight answers of the 16 MiB of notes saved for Held, sent to a session of their own whose
// client does not read them: they hold all the memory for large answers. Their sockets.
async function holdAnswerMemory(server) {
  const reader = await openSession(server);
  const holders = [];
  for (let i = 0; i < 8; ++i) {
    holders.push(await rawCall(server, reader, 2 + i, 'app_notes', { app: 'Held' },
      { enough: MIB, keep: true }));
  }
  return holders;
}

test('large answers waiting for memory hold no thread, and go at once with their requests', async () => {
  const server = await startServer();
  notes(server, 'Held', 16 * MIB);
  const holders = [];
  let client;
  try {
    holders.push(...await holdAnswerMemory(server));
    // A hundred calls wait for it in two sessions, each sent on a connection closed once the
    // call is in the server's hands.
    const waiting = [await openSession(server), await openSession(server)];
    for (const session of waiting) {
      for (let id = 2; id < 52; ++id) await rawCall(server, session, id, 'app_notes', { app: 'Held' });
    }
    ({ client } = await connect(server));
    const status = await client.callTool({ name: 'status', arguments: { threads: true } });
    const threads = JSON.parse(status.content[0].text).threads_cpu_pct;
    assert.ok(threads.length < 50, `${threads.length} threads while 100 calls wait`);
    const windows = await client.callTool({ name: 'windows', arguments: {} });
    assert.equal(windows.isError, false);

    // The waiting calls go with their requests: cancelled in one session, the other closed.
    const headers = (session) => ({ Authorization: `Bearer ${server.key}`,
      'Content-Type': 'application/json', Accept: 'application/json, text/event-stream',
      'Mcp-Session-Id': session });
    for (let id = 2; id < 52; ++id) {
      const cancelled = await fetch(server.url, { method: 'POST', headers: headers(waiting[0]),
        body: JSON.stringify({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: id } }) });
      assert.equal(cancelled.status, 202);
    }
    assert.equal((await fetch(server.url, { method: 'DELETE', headers: headers(waiting[1]) })).status, 200);
    // Once the unread answers are gone, a new call for the notes is answered whole.
    for (const socket of holders.splice(0)) socket.destroy();
    const held = await client.callTool({ name: 'app_notes', arguments: { app: 'Held' } });
    assert.equal(held.content[0].text.length, Math.floor(16 * MIB / 3) * 3);
  } finally {
    for (const socket of holders) socket.destroy();
    await client?.close();
    assert.equal((await server.stop()).code, 0);
  }
});

// A tool call on a connection of its own whose answer is read whole: `inHands` once its first
// bytes have come (the call is in the server's hands), `answered` with the answer's text once
// it has all come.
function readCall(server, session, id, name, args) {
  const body = JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });
  const socket = net.connect(Number(server.url.port), '127.0.0.1');
  const chunks = [];
  let first;
  const inHands = new Promise((resolve) => { first = resolve; });
  const answered = new Promise((resolve, reject) => {
    socket.on('error', reject);
    socket.on('data', (d) => {
      chunks.push(d);
      first();
    });
    // The server closes the connection once the answer has gone out.
    socket.on('close', () => resolve(Buffer.concat(chunks).toString()));
  });
  socket.write(`POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${server.key}\r\n` +
    'Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n' +
    `Connection: close\r\nMcp-Session-Id: ${session}\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
  return { socket, inHands, answered };
}

test("one session's calls waiting for memory take turns with another session's, not all before it", async () => {
  const server = await startServer();
  notes(server, 'Held', 16 * MIB);
  notes(server, 'Small', 2 * MIB);
  const sockets = [];
  try {
    const holders = await holdAnswerMemory(server);
    sockets.push(...holders);
    // One session's many calls wait for it, then another session's one.
    const many = await openSession(server);
    const theirs = [];
    for (let id = 2; id < 26; ++id) {
      const call = readCall(server, many, id, 'app_notes', { app: 'Held' });
      sockets.push(call.socket);
      await call.inHands;
      theirs.push(call);
    }
    const other = readCall(server, await openSession(server), 2, 'app_notes', { app: 'Small' });
    sockets.push(other.socket);
    await other.inHands;
    let before = 0;
    for (const call of theirs) call.answered.then(() => { ++before; });

    // Memory for one large answer at a time from now on: the other session's call is answered
    // after one or two of the first session's, as the lines take turns.
    holders[0].destroy();
    const answer = await other.answered;
    assert.match(answer, /"result":\{"content":\[\{"type":"text","text":"ab\\nab\\n/);
    assert.ok(before < theirs.length / 2, `answered after ${before} of the ${theirs.length} calls before it`);
  } finally {
    for (const socket of sockets) socket.destroy();
    assert.equal((await server.stop()).code, 0);
  }
});

// A tool call on a connection of its own, by default under the protocol revision whose event
// streams begin with an event id, so that its client may come back for it. `leave`: 'at once'
// closes the connection as soon as the call has gone out, 'in hands' once its first bytes have
// come (with an event id, once that has), 'half' shuts down only its sending side and reads on.
// `version` and `accept` are the protocol revision and what the call accepts. Gives the socket,
// `inHands` with the id of its stream's first event (null without one) once its first bytes
// have come, and `answered` with all the text that came.
function leavingCall(server, session, id, name, args, leave,
  { version = '2025-11-25', accept = 'application/json, text/event-stream' } = {}) {
  const body = JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });
  const socket = net.connect(Number(server.url.port), '127.0.0.1');
  const primes = version >= '2025-11-25' && accept.includes('text/event-stream');
  let text = '';
  let first;
  const inHands = new Promise((resolve) => { first = resolve; });
  const answered = new Promise((resolve) => {
    socket.on('error', () => {});
    socket.on('close', () => resolve(text));
  });
  let seen = false;
  socket.on('data', (d) => {
    text += d;
    if (seen) return;
    const primed = text.match(/\nid: (\d+\/0)\n/);
    if (primes && !primed) return;
    seen = true;
    first(primed ? primed[1] : null);
    if (leave === 'in hands') socket.destroy();
  });
  const request = `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${server.key}\r\n` +
    `Content-Type: application/json\r\nAccept: ${accept}\r\n` +
    `MCP-Protocol-Version: ${version}\r\nMcp-Session-Id: ${session}\r\n` +
    `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
  if (leave === 'at once') socket.end(request, () => socket.destroy());
  else if (leave === 'half') socket.end(request);
  else socket.write(request);
  return { socket, inHands, answered };
}

// What a client that comes back for event `lastEventId` of its session gets within `ms`; none
// when the stream is still waiting, which it then leaves.
function resumed(server, session, lastEventId, ms) {
  return new Promise((resolve) => {
    const request = http.get(server.url, { agent: false, headers: {
      Authorization: `Bearer ${server.key}`, Accept: 'text/event-stream',
      'MCP-Protocol-Version': '2025-11-25', 'Mcp-Session-Id': session, 'Last-Event-ID': lastEventId,
    } }, (response) => {
      let text = '';
      response.on('data', (d) => { text += d; });
      response.on('end', () => { clearTimeout(timer); resolve(text); });
    });
    request.on('error', () => {});
    const timer = setTimeout(() => { request.destroy(); resolve(null); }, ms);
  });
}

// The text of the one answer among the events of `text`, a stream as it came.
function answerOf(text) {
  const data = text.split('\n').find((line) => line.startsWith('data: {'));
  return data ? JSON.parse(data.slice(6)) : null;
}

test('calls waiting for memory whose clients went for good give up their places and make no answer', async () => {
  const server = await startServer();
  notes(server, 'Held', 16 * MIB);
  notes(server, 'Small', 2 * MIB);
  const sockets = [];
  let client;
  try {
    ({ client } = await connect(server));
    const bodiesRun = async () => JSON.parse(
      (await client.callTool({ name: 'status', arguments: {} })).content[0].text).calls;
    const holders = await holdAnswerMemory(server);
    sockets.push(...holders);
    const before = await bodiesRun();

    // Calls of other sessions wait for it, and their clients go where they cannot come back
    // for them: clients that take JSON alone, and one of an event stream's first event id,
    // closing their connections as soon as the calls went out; clients of an event stream
    // without an event id once the calls were in the server's hands; a session deleted, a
    // call cancelled.
    const held = (session, leave, options) =>
      leavingCall(server, session, 2, 'app_notes', { app: 'Held' }, leave, options);
    for (let i = 0; i < 4; ++i)
      sockets.push(held(await openSession(server), 'at once', { accept: 'application/json' }).socket);
    sockets.push(held(await openSession(server), 'at once').socket);
    for (let i = 0; i < 4; ++i) await held(await openSession(server), 'in hands', { version: '2025-06-18' }).inHands;
    const deleted = await openSession(server);
    const cancelled = await openSession(server);
    for (const session of [deleted, cancelled]) {
      const call = held(session, 'kept');
      sockets.push(call.socket);
      await call.inHands;
    }
    const headers = (session) => ({ Authorization: `Bearer ${server.key}`,
      'Content-Type': 'application/json', Accept: 'application/json, text/event-stream',
      'Mcp-Session-Id': session });
    assert.equal((await fetch(server.url, { method: 'DELETE', headers: headers(deleted) })).status, 200);
    assert.equal((await fetch(server.url, { method: 'POST', headers: headers(cancelled),
      body: JSON.stringify({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 2 } }) }))
      .status, 202);
    // Then another session's call, and one whose client only shut down its sending side: it
    // may still read its answer, and does.
    const other = readCall(server, await openSession(server), 2, 'app_notes', { app: 'Small' });
    sockets.push(other.socket);
    await other.inHands;
    const half = held(await openSession(server), 'half');
    sockets.push(half.socket);
    await half.inHands;

    // Memory for one large answer at a time from now on: the other session's call is next, and
    // no answer was made for those that left; the half-closed call is answered in its turn.
    holders[0].destroy();
    assert.match(await other.answered, /"result":\{"content":\[\{"type":"text","text":"ab\\nab\\n/);
    // That call's body and the status call's own ran, and none for the calls that went.
    assert.equal(await bodiesRun(), before + 2);
    for (const socket of holders) socket.destroy();
    assert.match(await half.answered, /"result":\{"content":\[\{"type":"text","text":"ab\\nab\\n/);
  } finally {
    for (const socket of sockets) socket.destroy();
    await client?.close();
    assert.equal((await server.stop()).code, 0);
  }
});

test('a client that loses its connection and comes back with the event id gets its answer whole', async () => {
  const server = await startServer();
  notes(server, 'Held', 16 * MIB);
  notes(server, 'Kept', 2 * MIB);
  const sockets = [];
  try {
    // It reads its stream's first event, loses the connection and comes back a moment later.
    const lostAndBack = async (session) => {
      const call = leavingCall(server, session, 2, 'app_notes', { app: 'Kept' }, 'in hands');
      const event = await call.inHands;
      await new Promise((r) => setTimeout(r, 300));
      return resumed(server, session, event, 60000);
    };
    const whole = (text) => {
      const answer = answerOf(text ?? '');
      assert.equal(answer?.id, 2, text?.slice(0, 300));
      assert.equal(answer.error, undefined);
      assert.equal(answer.result.content[0].text.length, Math.floor(2 * MIB / 3) * 3);
    };
    // With nothing else asking for memory.
    whole(await lostAndBack(await openSession(server)));
    // While unread answers hold all the memory for large answers: the call waits for it, and
    // its answer comes on the resumed stream once they are gone.
    const holders = await holdAnswerMemory(server);
    sockets.push(...holders);
    const back = lostAndBack(await openSession(server));
    await new Promise((r) => setTimeout(r, 600));
    for (const socket of holders) socket.destroy();
    whole(await back);
  } finally {
    for (const socket of sockets) socket.destroy();
    assert.equal((await server.stop()).code, 0);
  }
});
