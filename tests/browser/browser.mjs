// What every page check shares: Debian's Chromium found on PATH (never a downloaded browser),
// launched once per script with the flags that keep it off the network, the server's address,
// the screenshot directory, and a tripwire for script that should never run.
//
// A check is a script beside this file, run by tests/support/browser.hpp's RunBrowserScript
// with BASE_URL (the server under test) and SCREENSHOT_DIR in its environment. It exits 0
// when the page behaves; anything else (a throw, an unhandled rejection) fails the C++ test,
// and what the script printed appears in the test's failure.
import { chromium } from 'playwright-core';
import { accessSync, constants, mkdirSync } from 'node:fs';
import { delimiter, join } from 'node:path';

export const baseUrl = process.env.BASE_URL ?? '';
export const screenshotDir = process.env.SCREENSHOT_DIR ?? '';

// The first executable named `name` on PATH, like `which`.
function onPath(name) {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    if (!dir) continue;
    const file = join(dir, name);
    try {
      accessSync(file, constants.X_OK);
      return file;
    } catch {}
  }
  throw new Error(`${name} is not on PATH (Debian package "chromium")`);
}

export async function launch() {
  return chromium.launch({
    executablePath: onPath('chromium'),
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// Saves a full-page screenshot as SCREENSHOT_DIR/NAME.png and gives the file's path.
export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const file = join(screenshotDir, `${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

// Counts every way a page's script could get out: a dialog (alert, confirm, prompt), a call
// of window.__pwned(), and a page error. Install before the page loads; read `hits` after.
export async function tripwire(page) {
  const hits = [];
  page.on('dialog', (d) => {
    hits.push(`dialog ${d.type()}: ${d.message()}`);
    d.dismiss().catch(() => {});
  });
  page.on('pageerror', (e) => hits.push(`page error: ${e.message}`));
  await page.exposeFunction('__pwned', (what) => hits.push(`__pwned(${what ?? ''})`));
  return hits;
}
