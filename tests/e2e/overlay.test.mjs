import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { deflateSync } from 'node:zlib';

import { sceneSession } from './harness.mjs';

const s = sceneSession('overlay.json', { PAVONIX_LANG: 'en', PAVONIX_BLOCK: 'com.example.game' });

// Pictures the answers show, in a folder of their own.
let files;
before(() => {
  files = mkdtempSync(join(tmpdir(), 'pavonix-e2e-pictures-'));
});
after(() => {
  rmSync(files, { recursive: true, force: true });
});

// A PNG of these chunks.
function pngOf(header, data) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const typed = Buffer.concat([Buffer.from(type, 'latin1'), body]);
    const out = Buffer.alloc(typed.length + 8);
    out.writeUInt32BE(body.length, 0);
    typed.copy(out, 4);
    out.writeUInt32BE(crc(typed), typed.length + 4);
    return out;
  };
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', data), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The header of a width × height PNG of 8-bit pixels of this colour type.
function pngHeader(width, height, colour) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = colour;
  return header;
}

// A width × height RGB PNG with a diagonal gradient.
function png(width, height) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const at = y * (width * 3 + 1) + 1 + x * 3;
      rows[at] = (x * 255) / width;
      rows[at + 1] = (y * 255) / height;
      rows[at + 2] = 160;
    }
  return pngOf(pngHeader(width, height, 2), deflateSync(rows));
}

test('highlight frames an element, a query and a region', async () => {
  const map = await s.text('screen', {});
  const id = (title) => {
    const row = map.split('\n').find((l) => l.includes(`"${title}"`));
    const found = row && row.match(/\b(\d+\.\d+)\b/);
    assert.ok(found, map);
    return found[1];
  };

  assert.equal(await s.text('highlight', { target: id('Save'), label: 'Save it' }),
    'highlighted 1 area(s) at @170,135; mouse moved to the first area');
  assert.equal(await s.text('highlight', { target: `w${id('Save')}, ${id('Save')}`, move_mouse: false }),
    'highlighted 1 area(s) at @170,135');

  assert.equal(await s.refusal('highlight', { query: 'ok', wait: 0 }),
    'Multiple visible areas match the query. Use all=true or pass element IDs');
  assert.equal(await s.text('highlight', { query: 'ok', all: true, wait: 0, move_mouse: false }),
    'highlighted 2 area(s) at @270,135');

  assert.equal(await s.text('highlight', { region: '10,10,110,60', timeout: 1, move_mouse: false }),
    'highlighted 1 area(s) at @60,35');
  assert.equal(await s.refusal('highlight', { region: '850,100,950,200' }),
    'The highlight intersects a blocked application');
  assert.equal(await s.refusal('highlight', { x: 5 }),
    'Pass one of target, query, region, regions, or x and y. window scopes target or query');
  assert.equal(await s.text('clear_highlight', {}), 'highlight cleared');
});

test('show_answer shows text and pictures and reports the ones it skipped', async () => {
  writeFileSync(join(files, 'chart.png'), png(120, 60));
  writeFileSync(join(files, 'huge.png'), Buffer.alloc(20 * 1024 * 1024 + 1));
  // A GIF whose logical screen declares 65535 × 65535 pixels.
  writeFileSync(join(files, 'bomb.gif'), Buffer.concat([
    Buffer.from('GIF89a', 'latin1'),
    Buffer.from([0xff, 0xff, 0xff, 0xff, 0x80, 0, 0, 0xff, 0, 0, 0, 0, 0xff]),
    Buffer.from([0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4c, 1, 0, 0x3b]),
  ]));
  execFileSync('mkfifo', [join(files, 'pipe.png')]);
  // 8192 × 8192 grey pixels declared, within the decoder's limits and over the pixel limit: told
  // from the header, before its data is looked at.
  writeFileSync(join(files, 'pixels.png'), pngOf(pngHeader(8192, 8192, 0), Buffer.alloc(0)));
  // A BMP whose palette pixels have 5 bits.
  const bmp = Buffer.alloc(54 + 8 + 4);
  bmp.write('BM', 0, 'latin1');
  bmp.writeUInt32LE(bmp.length, 2);
  bmp.writeUInt32LE(54 + 8, 10);
  bmp.writeUInt32LE(40, 14);
  bmp.writeInt32LE(4, 18);
  bmp.writeInt32LE(1, 22);
  bmp.writeUInt16LE(1, 26);
  bmp.writeUInt16LE(5, 28);
  bmp.writeUInt32LE(0x0000ff, 54);
  bmp.writeUInt32LE(0x00ff00, 58);
  writeFileSync(join(files, 'five.bmp'), bmp);

  let requests = 0;
  const web = createServer((req, res) => {
    requests++;
    res.end(png(10, 10));
  });
  await new Promise((resolve) => web.listen(0, '127.0.0.1', resolve));
  const local = `http://127.0.0.1:${web.address().port}/pic.png`;

  try {
    assert.equal(await s.text('show_answer', {
      title: 'Result', text: '# Done\n- one\n- two',
      images: ['w301', '100,80,740,500', join(files, 'chart.png')] }),
    // w301 alone is no element ID: it is tried as a file.
    'answer shown at the right edge of the screen (2 images)\nImages skipped:\n' +
      'image 1: Could not open the local image');
    // The whole screen shows the blocked game.
    assert.equal(await s.text('show_answer', { text: 'x', images: ['screen'] }),
      'answer shown at the right edge of the screen (0 images)\nImages skipped:\n' +
      'image 1: Screenshot region intersects a blocked application');

    assert.equal(await s.text('show_answer', {
      text: 'Pictures',
      images: [local, join(files, 'pipe.png'), join(files, 'huge.png'), join(files, 'bomb.gif'),
        join(files, 'missing.png'), join(files, 'pixels.png'), join(files, 'five.bmp')] }),
    'answer shown at the right edge of the screen (0 images)\nImages skipped:\n' +
      'image 1: Could not download the public HTTP(S) image\n' +
      'image 2: Use a regular image file up to 20 MB\n' +
      'image 3: Use a regular image file up to 20 MB\n' +
      'image 4: Unsupported image or image exceeds size limits\n' +
      'image 5: Could not open the local image\n' +
      'image 6: Image exceeds the pixel limit\n' +
      'image 7: Unsupported image or image exceeds size limits');
    assert.equal(requests, 0);
  } finally {
    await new Promise((resolve) => web.close(resolve));
  }

  assert.equal(await s.refusal('show_answer', { images: Array(9).fill('screen') }),
    'show_answer accepts up to eight images');
  assert.equal(await s.text('show_answer', { text: '  ' }), 'answer panel removed');
});
