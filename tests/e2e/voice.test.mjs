import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { pulseAudio, pulseAudioMissing, scenePath, session } from './harness.mjs';

// Voice is on with the right Option key as push-to-talk; the scene's script presses and releases
// that key twice. The pill is shared with captures, so text recognition reads it where it shows:
// 340 × 64 points at the bottom centre of the 1440 × 900 display, 18 points above its bottom
// edge.
const env = { PAVONIX_SCENE: scenePath('voice.json'), PAVONIX_LANG: 'en' };
const files = {
  'settings.json': '{"share_overlays": true}',
  'voice-macos.json': '{"voice": true, "voice_key": "ralt"}',
};

// Read by text recognition.
const pillOf = (s) => s.text('read_text', { region: '550,818,890,882', ocr: true });

// Reads the pill until `wanted` matches it or 20 seconds have passed, and gives the last text.
// The pill changes on the app's next 50 ms tick; its art is drawn the first time a look shows,
// which may take a while on a busy machine.
async function pillUntil(s, wanted) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const text = await pillOf(s);
    if (wanted.test(text) || Date.now() > deadline) return text;
    await sleep(50);
  }
}

describe('without a speech model', () => {
  const s = session({ env, files });

  test('holding the push-to-talk key shows the model hint on the pill', async () => {
    // The hint shows while no agent works, so the call that reads it is the session's first,
    // and its capture is taken before the pill turns to that call.
    await s.server.playSceneStep(); // right Option down, held
    await sleep(3000);
    assert.match(await pillOf(s), /Whisper model required/);
    await s.server.playSceneStep(); // and up
  });
});

// One second of a 440 Hz tone at half scale, 16 kHz mono: loud enough to count as speech.
function tone() {
  const samples = new Int16Array(16000);
  for (let i = 0; i < samples.length; ++i)
    samples[i] = Math.round(16384 * Math.sin(2 * Math.PI * 440 * i / 16000));
  return samples;
}

// A model file is present, so a press records from the microphone, a private sound server's
// pipe. The file is no real model: the app loads it only when a recording holds speech, and
// then finds it broken.
describe('with a speech model file and a microphone', { skip: pulseAudioMissing() }, () => {
  const pulse = pulseAudio();
  const s = session({
    env: { ...env, ...pulse.env },
    files: { ...files, 'models/whisper/ggml-base-q5_1.bin': 'not a model' },
  });

  // In this order: a failed load marks the model missing, which ends push-to-talk.
  const presses = [
    {
      name: 'nothing said',
      sound: null,
      // The quiet pipe leaves the recording empty: too short, so it is dropped without a word
      // and nothing is transcribed.
      check: (stderr) => assert.doesNotMatch(stderr, /Pavonix voice:/),
    },
    {
      name: 'a tone',
      sound: tone(),
      // It is transcribed, which loads the model and fails; the voice says why.
      check: (stderr) => {
        assert.match(stderr, /Pavonix voice: recognizing speech\n/);
        assert.match(stderr,
          /Pavonix voice: The local Whisper model is incomplete or has the wrong checksum\n/);
      },
    },
  ];
  for (const press of presses) {
    test(`the pill listens while the key is held, not after: ${press.name}`, async () => {
      await s.server.playSceneStep(); // right Option down, held
      const listening = await pillUntil(s, /Listening/);
      assert.match(listening, /Listening/);
      assert.match(listening, /Release the key to transcribe/);
      assert.match(listening, /Ctrl\+Esc — stop/);
      if (press.sound) {
        await pulse.play(press.sound);
        // A third of a second of it makes the recording long enough; the key stays down while
        // the server passes the samples on.
        await sleep(1500);
      }
      assert.match(await pillOf(s), /Listening/);
      await s.server.playSceneStep(); // and up

      // The dictation ended: the pill shows the agent again, who thinks since the last call.
      const after = await pillUntil(s, /waiting for the next step/);
      assert.match(after, /waiting for the next step/);
      assert.doesNotMatch(after, /Listening|Recognising/);
      if (press.sound) {
        const deadline = Date.now() + 20000;
        while (!/Pavonix voice: The local/.test(s.server.stderr()) && Date.now() < deadline)
          await sleep(50);
      }
      press.check(s.server.stderr());
    });
  }
});
