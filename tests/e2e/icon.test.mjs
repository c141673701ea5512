import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { inflateSync } from 'node:zlib';

// The size and the red, green, blue, alpha of each pixel of an 8-bit RGBA PNG file without
// interlacing, the way an image viewer reads it.
function rgbaPixels(png) {
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const width = png.readUInt32BE(16), height = png.readUInt32BE(20);
  assert.deepEqual([png[24], png[25], png[28]], [8, 6, 0], 'depth 8, RGBA, not interlaced');
  const data = [];
  for (let at = 8; at < png.length; at += 12 + png.readUInt32BE(at)) {
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') {
      data.push(png.subarray(at + 8, at + 8 + png.readUInt32BE(at)));
    }
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 4;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i++) {
      const a = i >= 4 ? out[y * stride + i - 4] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = i >= 4 && y > 0 ? out[(y - 1) * stride + i - 4] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a
        : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predicted = [0, a, b, (a + b) >> 1, paeth][filter];
      out[y * stride + i] = (raw[y * (stride + 1) + 1 + i] + predicted) & 0xff;
    }
  }
  return { width, height, at: (x, y) => [...out.subarray((y * width + x) * 4, (y * width + x) * 4 + 4)] };
}

test('icon writes the app icon as a PNG file a person can open', () => {
  const dir = mkdtempSync(join(tmpdir(), 'pavonix-e2e-icon-'));
  try {
    const file = join(dir, 'Pavonix.png');
    execFileSync(process.env.PAVONIX_BINARY, ['icon', file],
      { env: { ...process.env, PAVONIX_ROOT: join(dir, 'data'), HOME: dir } });
    const icon = rgbaPixels(readFileSync(file));
    assert.deepEqual([icon.width, icon.height], [1024, 1024]);
    assert.deepEqual(icon.at(512, 512), [15, 27, 42, 255], 'pupil');
    assert.deepEqual(icon.at(392, 512), [63, 184, 174, 255], 'iris');
    assert.deepEqual(icon.at(192, 512), [238, 242, 247, 255], 'eye white');
    assert.deepEqual(icon.at(576, 720), [242, 173, 58, 255], 'arrow');
    assert.deepEqual(icon.at(0, 0), [0, 0, 0, 0], 'rounded corner');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
