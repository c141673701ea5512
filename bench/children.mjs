// The processes a bench starts: none outlives it, however it ends (its last line, an error
// that ends it, an interrupt). Importing this module is what watches its end.
import os from 'node:os';

const running = new Set();

// `child` (a ChildProcess) is killed if it still runs when this process ends.
export function started(child) {
  running.add(child);
  child.on('exit', () => running.delete(child));
  return child;
}

process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});
// A signal's own end does not run the exit handlers: end as it would, through them.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP'])
  process.on(signal, () => process.exit(128 + os.constants.signals[signal]));
