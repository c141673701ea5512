import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { sceneSession } from './harness.mjs';

const env = { PAVONIX_BLOCK: 'Vault' };

const TAKEOVER_REFUSED =
  "Pavonix is configured to leave the user's pointer alone. Enable mouse/focus takeover to use this tool.";
const POINTER_OFF = 'Enable mouse/focus takeover to use the pointer';
const READ_ONLY = 'Pavonix is in read-only mode. Enable control in the Pavonix window.';
const STOPPED = 'Pavonix was stopped by the user. Resume on the Pavonix activity panel.';

// A server on the pointer scene with its connected client, and the calls the tests make.
function session(extraEnv = {}, files = {}) {
  const s = sceneSession('pointer.json', { ...env, ...extraEnv }, files);
  // The map's element ID, every window's elements listed.
  const idOf = s.idOf;
  s.idOf = (label) => idOf(label, { scope: 'all' });
  // Runs `refusals` (name, args, sentence) and shows that the screen did not change.
  s.refusedWithoutChange = async (refusals) => {
    const seq = Number((await s.text('screen')).match(/^\[seq (\d+)/)[1]);
    for (const [name, args, sentence] of refusals)
      assert.equal(await s.refusal(name, args), sentence, `${name} ${JSON.stringify(args)}`);
    assert.equal(await s.text('screen', { since: seq }), `[seq ${seq} | no changes since seq ${seq}]`);
  };
  return s;
}

// The first line of an acting tool's result, and the change list after it.
function split(result) {
  const [first, ...rest] = result.split('\n');
  return { first, changes: rest.join('\n') };
}

describe('with pointer takeover on', () => {
  const s = session();

  test('a click by ID presses the button and the change list shows its menu', async () => {
    const exportId = await s.idOf('Export');
    const { first, changes } = split(await s.text('click', { target: exportId }));
    assert.equal(first, 'Clicked');
    assert.match(changes, /^\[seq \d+ \| changes since seq \d+\]/, changes);
    assert.match(changes, /\+ .*As PDF/, changes);
    // Escape closes the menu, which a click or drag elsewhere would only close.
    assert.match(await s.text('press', { keys: 'escape' }), /- .*As PDF/);
  });

  test('a query with two matches is ambiguous; secure fields are not clicked', async () => {
    const pin = await s.idOf('PIN');
    await s.refusedWithoutChange([
      ['click', { query: 'Delete' }, 'Multiple Accessibility elements match the query. Use an element ID'],
      ['click', { target: pin }, 'Cannot click a secure text field'],
      ['click', { target: pin, window: 'w401' }, 'An element ID already names its window'],
      ['click', { x: 200 }, 'Pass both x and y'],
      ['scroll', { query: 'Log', x: 1, y: 2 }, 'Pass either query, target or coordinates'],
      ['move_mouse', { target: pin, x: 1, y: 2 }, 'Provide either an element ID or both coordinates for each endpoint'],
    ]);
  });

  test('a scroll at the log area shows the rows that came into view', async () => {
    const { first, changes } = split(await s.text('scroll', { query: 'Log', amount: -20 }));
    assert.equal(first, 'Scrolled -20');
    assert.match(changes, /Log line two/, changes);
  });

  test('a drag across a blocked window is refused; one into the Done column carries the card', async () => {
    const card = await s.idOf('Card');
    const done = await s.idOf('Done');
    // Before anything raised the board over the blocked window.
    await s.refusedWithoutChange([
      ['drag', { x1: 600, y1: 160, x2: 380, y2: 160 }, 'The drag path crosses a blocked application'],
      ['drag', { from_target: card, x1: 1, x2: 5, y2: 5 },
        'Drag source: Provide either an element ID or both coordinates for each endpoint'],
      ['drag', { x1: 300, y1: 300, x2: 310, y2: 300, button: 'Middle' }, 'button must be left, right or middle'],
    ]);

    const { first, changes } = split(await s.text('drag', { from_target: card, to_target: done }));
    assert.equal(first, 'dragged (230, 345) -> (545, 440)');
    assert.match(changes, /^\[seq \d+ \| changes since seq \d+\]/, changes);
    assert.match(changes, /Card/, changes);
  });

  test('move_mouse moves the pointer and says where', async () => {
    const { first } = split(await s.text('move_mouse', { x: 640, y: 400.5, observe: false }));
    assert.equal(first, 'mouse @640,400.5');
  });

  test('ui_action: supported actions act, unsupported and rejected ones say so', async () => {
    const heading = await s.idOf('Heading');
    const actions = [
      [{ query: 'Remember me', action: 'toggle' }, 'Accessibility action sent to w401 (toggle)'],
      [{ target: heading, action: 'set_value', value: 'Final' }, 'Accessibility action sent to w401 (set_value)'],
      [{ query: 'Heading', window: 'Board', action: 'focus' }, 'Accessibility action sent to w401 (focus)'],
      [{ query: 'Details', action: 'expand' }, 'Accessibility action sent to w401 (expand)'],
      [{ query: 'Details', action: 'collapse' }, 'Accessibility action sent to w401 (collapse)'],
      [{ query: 'Log line two', action: 'scroll_into_view' }, 'Accessibility action sent to w401 (scroll_into_view)'],
      [{ query: 'Export' }, 'Accessibility action sent to w401 (invoke)'],
      [{ query: 'As PDF' }, 'Accessibility action sent to w401 (invoke)'],
    ];
    for (const [args, sentence] of actions)
      assert.equal(split(await s.text('ui_action', args)).first, sentence, JSON.stringify(args));
    assert.match(await s.text('read_text', { target: heading }), /^Final$/);

    const deleteId = await s.idOf('Delete');
    const pin = await s.idOf('PIN');
    await s.refusedWithoutChange([
      ['ui_action', { target: deleteId, action: 'select' }, 'AXButton does not support AXPick'],
      ['ui_action', { target: deleteId, action: 'toggle' }, 'AXButton does not expose a toggle'],
      ['ui_action', { query: 'Stuck' }, 'macOS Accessibility rejected AXPress (-25204)'],
      ['ui_action', { target: pin, action: 'focus' }, 'Accessibility actions on secure fields are unavailable'],
      ['ui_action', { target: deleteId, action: 'press' }, 'Unknown Accessibility action "press"'],
      ['ui_action', { target: deleteId, value: 'x' }, 'Only set_value accepts a value'],
      ['ui_action', { target: deleteId, window: 'w401' }, 'Pass either target, or query with an optional window'],
    ]);
    const unknownKey = await s.client.callTool({ name: 'ui_action', arguments: { target: deleteId, from: 1 } });
    assert.equal(unknownKey.isError, true);
  });

  // Last: the user's stop holds for the rest of this server's life.
  test('after the user pressed Ctrl+Esc a click is refused', async () => {
    const remember = await s.idOf('Remember me');
    await s.server.playSceneStep();
    assert.equal(await s.refusal('click', { target: remember }), STOPPED);
    assert.equal(await s.refusal('drag', { x1: 300, y1: 300, x2: 400, y2: 300 }), STOPPED);
  });
});

describe('with pointer takeover off', () => {
  const s = session({}, { 'settings.json': '{"allow_takeover": false}' });

  test('pointer clicks, scrolls, drags and moves are refused and nothing changes', async () => {
    const remember = await s.idOf('Remember me');
    await s.refusedWithoutChange([
      ['click', { x: 220, y: 222 }, POINTER_OFF],
      ['click', { target: remember, button: 'right' }, POINTER_OFF],
      ['click', { target: '401.v1' }, TAKEOVER_REFUSED],
      ['scroll', { query: 'Log' }, TAKEOVER_REFUSED],
      ['drag', { x1: 300, y1: 300, x2: 400, y2: 300 }, TAKEOVER_REFUSED],
      ['move_mouse', { x: 300, y: 300 }, TAKEOVER_REFUSED],
    ]);
    // An accessibility press needs no pointer.
    assert.equal(split(await s.text('click', { target: remember })).first, 'Clicked');
  });
});

describe('in read-only mode', () => {
  const s = session({ PAVONIX_READONLY: '1' });

  test('acting tools are refused and nothing changes', async () => {
    const remember = await s.idOf('Remember me');
    await s.refusedWithoutChange([
      ['click', { target: remember }, READ_ONLY],
      ['scroll', {}, READ_ONLY],
      ['drag', { x1: 300, y1: 300, x2: 400, y2: 300 }, READ_ONLY],
      ['move_mouse', { x: 300, y: 300 }, READ_ONLY],
      ['ui_action', { target: remember, action: 'toggle' }, READ_ONLY],
    ]);
  });
});
