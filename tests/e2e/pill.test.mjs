import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { connect, scenePath, startServer } from './harness.mjs';

// Each step of this scene is a user's click where the pill shows its button.
const scene = scenePath('pill.json');
const STOPPED = 'Pavonix was stopped by the user. Resume on the Pavonix activity panel.';

const text = (result) => {
  assert.equal(result.content.length, 1);
  return result.content[0].text;
};

let server;
let client;
before(async () => {
  server = await startServer({ PAVONIX_SCENE: scene, PAVONIX_LANG: 'en' }, {}, ['app', '--hidden']);
  ({ client } = await connect(server));
});
after(async () => {
  await client.close();
  // Headless until SIGINT, which ends it normally.
  const { code } = await server.stop();
  assert.equal(code, 0);
});

test("a click on the pill's stop button ends a long wait and refuses calls until resumed", async () => {
  const waiting = client.callTool(
    { name: 'wait', arguments: { text: 'Nothing shows this', timeout: 60 } },
    undefined,
    { timeout: 120000 },
  );
  let settled = false;
  waiting.finally(() => {
    settled = true;
  });
  // The pill shows once the main thread's next tick sees the call; a click before that lands
  // on the empty desktop, so the user clicks again until the wait ends.
  for (let clicks = 0; !settled && clicks < 4; ++clicks) {
    await server.playSceneStep();
    for (let i = 0; i < 40 && !settled; ++i) await sleep(50);
  }
  const stopped = await waiting;
  assert.equal(stopped.isError, true);
  assert.equal(text(stopped), STOPPED);

  const refused = await client.callTool({ name: 'windows', arguments: {} });
  assert.equal(refused.isError, true);
  assert.equal(text(refused), STOPPED);

  // The pill now reads Resume under the same spot.
  await server.playSceneStep();
  let next;
  for (let i = 0; i < 100; ++i) {
    next = await client.callTool({ name: 'windows', arguments: {} });
    if (!next.isError) break;
    await sleep(50);
  }
  assert.equal(next.isError, false, text(next));
  assert.match(text(next), /Shopping/);
});
