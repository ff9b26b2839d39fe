// Makes static/favicon.ico from static/images/lantern.svg: the lantern drawn by Debian's
// Chromium at 16, 32 and 48 pixels, each kept as a PNG inside the icon file (as every current
// browser reads it). Run after changing the SVG, once tests/browser's packages are installed:
//   node scripts/favicon.mjs
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from '../tests/browser/browser.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const svg = readFileSync(join(root, 'static/images/lantern.svg'));
const sizes = [16, 32, 48];

const browser = await launch();
const pngs = [];
try {
  const page = await browser.newPage();
  for (const size of sizes) {
    await page.setViewportSize({ width: size, height: size });
    const src = `data:image/svg+xml;base64,${svg.toString('base64')}`;
    await page.setContent(`<html><body style="margin:0;background:transparent">` +
      `<img src="${src}" width="${size}" height="${size}" style="display:block"></body></html>`);
    await page.waitForFunction(() => document.images[0].complete);
    pngs.push(await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } }));
  }
} finally {
  await browser.close();
}

// ICONDIR, then one ICONDIRENTRY per image, then the images.
const head = Buffer.alloc(6 + 16 * pngs.length);
head.writeUInt16LE(0, 0);
head.writeUInt16LE(1, 2);
head.writeUInt16LE(pngs.length, 4);
let offset = head.length;
pngs.forEach((png, i) => {
  const at = 6 + 16 * i;
  head.writeUInt8(sizes[i] % 256, at);
  head.writeUInt8(sizes[i] % 256, at + 1);
  head.writeUInt16LE(1, at + 4);   // colour planes
  head.writeUInt16LE(32, at + 6);  // bits per pixel
  head.writeUInt32LE(png.length, at + 8);
  head.writeUInt32LE(offset, at + 12);
  offset += png.length;
});
writeFileSync(join(root, 'static/favicon.ico'), Buffer.concat([head, ...pngs]));
