// Screenshots of pages of a running server at phone and desktop widths.
// Usage: BASE_URL=http://127.0.0.1:PORT SCREENSHOT_DIR=DIR node screenshot.mjs PATH...
import { baseUrl, launch, screenshot } from './browser.mjs';

const paths = process.argv.slice(2);
if (!baseUrl || paths.length === 0) {
  console.error('usage: BASE_URL=... SCREENSHOT_DIR=... node screenshot.mjs PATH...');
  process.exit(2);
}
const widths = [
  { name: 'phone', width: 390, height: 844 },
  { name: 'desktop', width: 1280, height: 900 },
];

const browser = await launch();
try {
  for (const path of paths) {
    for (const w of widths) {
      const page = await browser.newPage({ viewport: { width: w.width, height: w.height } });
      const res = await page.goto(baseUrl + path, { waitUntil: 'load' });
      const slug = path.replace(/[^a-zA-Z0-9]+/g, '_').replace(/^_|_$/g, '') || 'root';
      console.log(`${res.status()} ${path} -> ${await screenshot(page, `${slug}-${w.name}`)}`);
      await page.close();
    }
  }
} finally {
  await browser.close();
}
