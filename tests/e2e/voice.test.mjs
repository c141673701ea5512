import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { scenePath, session } from './harness.mjs';

// Voice is on with the right Option key as push-to-talk, and no speech model is downloaded.
// The pill is shared with captures, so text recognition reads it where it shows: 340 × 64
// points at the bottom centre of the 1440 × 900 display, 18 points above its bottom edge.
const s = session({
  env: { PAVONIX_SCENE: scenePath('voice.json'), PAVONIX_LANG: 'en' },
  files: {
    'settings.json': '{"share_overlays": true}',
    'voice-macos.json': '{"voice": true, "voice_key": "ralt"}',
  },
});

// Read by text recognition.
const pill = () => s.text('read_text', { region: '550,818,890,882', ocr: true });

test('holding the push-to-talk key without a speech model shows the model hint on the pill', async () => {
  // The hint shows while no agent works, so the call that reads it is the session's first, and
  // its capture is taken before the pill turns to that call. The pill's art for the hint is
  // drawn on first use, which may take a while on a busy machine.
  await s.server.playSceneStep(); // right Option down, held
  await sleep(3000);
  assert.match(await pill(), /Whisper model required/);
  await s.server.playSceneStep(); // and up
});
