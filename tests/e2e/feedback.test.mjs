import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { connect, startServer } from './harness.mjs';

let server;
before(async () => {
  server = await startServer({ PAVONIX_LANG: 'en' });
});
after(async () => {
  const { code } = await server.stop();
  assert.equal(code, 0);
});

const text = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
};

test('notify_user shows a notice or a question on the main thread', async () => {
  const { client } = await connect(server);
  const done = await client.callTool({ name: 'notify_user', arguments: { message: 'All\n\tset' } });
  assert.equal(done.isError, false);
  assert.equal(text(done), 'shown to the user');

  const ask = await client.callTool({
    name: 'notify_user',
    arguments: { message: 'Which folder?', kind: ' ASK ' },
  });
  assert.equal(text(ask), 'shown to the user (waiting for their answer in chat)');

  // The record refuses a missing message and unknown keys.
  const missing = await client.callTool({ name: 'notify_user', arguments: {} });
  assert.equal(missing.isError, true);
  assert.equal(text(missing), 'failed to deserialize parameters: missing field `message`');
  const unknown = await client.callTool({
    name: 'notify_user',
    arguments: { message: 'x', colour: 'red' },
  });
  assert.equal(unknown.isError, true);
  assert.match(text(unknown), /^failed to deserialize parameters: unknown field `colour`/);
  await client.close();
});

test('clear_highlight answers even with nothing shown', async () => {
  const { client } = await connect(server);
  const cleared = await client.callTool({ name: 'clear_highlight', arguments: {} });
  assert.equal(cleared.isError, false);
  assert.equal(text(cleared), 'highlight cleared');
  await client.close();
});
