// A local process floods the server with connections, in every shape a flood takes, without the
// key or as a runaway client that holds it, while a client with the key works: its kept-alive
// connection, its event stream and a call whose sending side it has shut down (as HTTP/1.0 tools
// and `nc -N` do) all keep going, its calls on new connections and /health are answered under a
// flood without the key, and the server's descriptors stay bounded.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { keyedClient, SHAPES } from './flood.mjs';
import { startServer } from './harness.mjs';

// The server's connection cap, and a bound on its other descriptors and on those of
// connections on their way out.
const CAP = 512;
const BEYOND_CAP = 256;

test('a flood of connections, with the key or without, leaves another keyed client its connections and answers', async () => {
  const server = await startServer();
  const client = await keyedClient({ port: Number(server.url.port), key: server.key, pid: server.pid });
  try {
    for (const [name, shape] of Object.entries(SHAPES)) {
      const got = await client.underFlood(shape);
      assert.ok(got.opened > CAP, `${name}: the flood opened only ${got.opened} connections`);
      assert.deepEqual(got.calls, ['ok', 'ok', 'ok'], `${name}: calls on the kept connection`);
      // A runaway client with the key is served as fast as it asks, and its new connections
      // fill the system's queue of connections not yet taken, which serves whoever came first:
      // what another client holds is kept, but its new connections wait their turn there.
      if (!shape.keyed) {
        assert.deepEqual(got.fresh, ['ok', 'ok', 'ok'], `${name}: calls on new connections`);
        for (const health of got.health) assert.match(health, /^200 /, `${name}: /health`);
      }
      assert.equal(client.stream.closed, false, `${name}: the event stream was closed`);
      assert.equal(got.waitsAnswered, 1, `${name}: the half-closed call was not answered`);
      assert.ok(got.descriptors < CAP + BEYOND_CAP, `${name}: ${got.descriptors} descriptors open`);
    }
  } finally {
    client.close();
    await server.stop();
  }
});
