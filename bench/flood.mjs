// Driver of bench/run-flood. For each binary in turn and each shape of flood: `pavonix serve`
// of its own, a client with the key (a session, its event stream, a kept-alive connection),
// then a local process opening connections as fast as they come (without the key, or with it
// and a session of its own) while the client, after each idle spell, calls `ping` on its kept
// connection and on a new one and asks /health, and sends WAITS `wait` calls on connections
// whose sending side it shuts down. Prints, per shape and binary, how many connections the
// flood opened, the kept and new connections' failed calls, whether the event stream stayed
// open, /health's failures and its median and slowest answer, the half-closed calls answered,
// and the server's most descriptors.
// Usage: node bench/flood.mjs PINGS WAITS BINARY...   (SHAPES=name,name runs only those)
import { keyedClient, SHAPES } from '../tests/e2e/flood.mjs';
import { startServer } from '../tests/e2e/harness.mjs';
// Its signal handlers end this process through its exit handlers, the server's kill among them.
import './children.mjs';

const [pings, waits, ...binaries] = process.argv.slice(2);
console.log(`each flood shape on a server of its own: ${pings} rounds, each after the kept-alive connection was idle for 1.2 s, of a call on it, a call on a new connection and /health; ${waits} half-closed wait calls`);
console.log('binary | shape | opened | kept calls failed | new-connection calls failed | event stream | /health failed; answered in | half-closed answered | most descriptors');
const only = process.env.SHAPES?.split(',');
// How many of `outcomes` are not `ok`, with the ways they failed.
const failed = (outcomes) => {
  const bad = outcomes.filter((c) => c !== 'ok');
  return `${bad.length} of ${outcomes.length}${bad.length ? ` (${[...new Set(bad)].join('; ')})` : ''}`;
};
for (const [name, shape] of Object.entries(SHAPES).filter(([n]) => !only || only.includes(n))) {
  for (const binary of binaries) {
    const server = await startServer({}, {}, ['serve'], binary);
    const kill = () => server.signal('SIGKILL');
    process.on('exit', kill);
    const client = await keyedClient({ port: Number(server.url.port), key: server.key, pid: server.pid });
    const got = await client.underFlood(shape, { pings: Number(pings), waits: Number(waits) });
    const times = got.health.map((h) => h.match(/^200 in (\d+) ms$/)?.[1]).filter(Boolean).map(Number).sort((a, b) => a - b);
    const answered = times.length ? `median ${times[Math.floor(times.length / 2)]} ms, slowest ${times.at(-1)} ms` : 'none answered';
    const health = failed(got.health.map((h) => (/^200 /.test(h) ? 'ok' : h)));
    console.log([binary, name, got.opened, failed(got.calls), failed(got.fresh),
      got.streamClosedAfter !== null ? `closed at ${(got.streamClosedAfter / 1000).toFixed(1)} s` : client.stream.closed ? 'closed before' : 'open',
      `${health}; ${answered}`, `${got.waitsAnswered} of ${waits}`, got.descriptors].join(' | '));
    client.close();
    await server.stop();
    process.off('exit', kill);
  }
}
