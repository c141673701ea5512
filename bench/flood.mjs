// Driver of bench/run-flood. For each binary in turn and each shape of flood: `pavonix serve`
// of its own, a client with the key (a session, its event stream, a kept-alive connection),
// then a local process without the key opening connections as fast as they come while the
// client calls `ping` on its kept connection after each idle spell and sends WAITS `wait` calls
// on connections whose sending side it shuts down. Prints, per shape and binary, how many
// connections the flood opened, the kept connection's failed calls, whether the event stream
// stayed open, /health, the half-closed calls answered, and the server's most descriptors.
// Usage: node bench/flood.mjs PINGS WAITS BINARY...   (SHAPES=name,name runs only those)
import { keyedClient, SHAPES } from '../tests/e2e/flood.mjs';
import { startServer } from '../tests/e2e/harness.mjs';
// Its signal handlers end this process through its exit handlers, the server's kill among them.
import './children.mjs';

const [pings, waits, ...binaries] = process.argv.slice(2);
console.log(`each flood shape on a server of its own: ${pings} calls on a kept-alive connection idle for 1.2 s before each, ${waits} half-closed wait calls`);
console.log('binary | shape | opened | kept calls failed | event stream | /health | half-closed answered | most descriptors');
const only = process.env.SHAPES?.split(',');
for (const [name, shape] of Object.entries(SHAPES).filter(([n]) => !only || only.includes(n))) {
  for (const binary of binaries) {
    const server = await startServer({}, {}, ['serve'], binary);
    const kill = () => server.signal('SIGKILL');
    process.on('exit', kill);
    const client = await keyedClient({ port: Number(server.url.port), key: server.key, pid: server.pid });
    const got = await client.underFlood(shape, { pings: Number(pings), waits: Number(waits) });
    const failed = got.calls.filter((c) => c !== 'ok');
    console.log([binary, name, got.opened, `${failed.length} of ${got.calls.length}${failed.length ? ` (${[...new Set(failed)].join('; ')})` : ''}`,
      client.stream.closed ? 'closed' : 'open', got.health, `${got.waitsAnswered} of ${waits}`, got.descriptors].join(' | '));
    client.close();
    await server.stop();
    process.off('exit', kill);
  }
}
