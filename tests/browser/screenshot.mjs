// Screenshots of pages of a running server, as a reader's browser shows them.
// Usage: node screenshot.mjs OUT_DIR URL... (each URL at phone and desktop widths)
import { chromium } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

const [outDir, ...urls] = process.argv.slice(2);
if (!outDir || urls.length === 0) {
  console.error('usage: node screenshot.mjs OUT_DIR URL...');
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });

const widths = [
  { name: 'phone', width: 390, height: 844 },
  { name: 'desktop', width: 1280, height: 900 },
];

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run', '--disable-quic', '--disable-gpu', '--no-sandbox'],
});
try {
  for (const url of urls) {
    for (const w of widths) {
      const page = await browser.newPage({ viewport: { width: w.width, height: w.height } });
      const res = await page.goto(url, { waitUntil: 'load' });
      const slug = new URL(url).pathname.replace(/[^a-zA-Z0-9]+/g, '_').replace(/^_|_$/g, '') || 'root';
      const file = join(outDir, `${slug}-${w.name}.png`);
      await page.screenshot({ path: file, fullPage: true });
      console.log(`${res.status()} ${url} -> ${file}`);
      await page.close();
    }
  }
} finally {
  await browser.close();
}
