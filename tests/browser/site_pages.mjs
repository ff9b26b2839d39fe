// Loads each PATH of the server at BASE_URL and fails if the page is not 200, runs any script
// (dialog, __pwned, page error) or holds a script element, an event-handler attribute or a
// javascript: address (the site's templates have none of their own).
// Usage: node site_pages.mjs PATH...
import { baseUrl, launch, screenshot, tripwire } from './browser.mjs';

const faults = [];
const browser = await launch();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const hits = await tripwire(page);
  for (const path of process.argv.slice(2)) {
    hits.length = 0;
    const res = await page.goto(baseUrl + path, { waitUntil: 'load' });
    if (res.status() !== 200) faults.push(`${path}: status ${res.status()}`);
    const found = await page.evaluate(() => {
      const out = [];
      for (const el of document.querySelectorAll('*')) {
        if (el.localName === 'script') out.push('a script element');
        for (const a of el.attributes) {
          if (a.name.startsWith('on')) out.push(`${el.localName} ${a.name}=${a.value}`);
          if (/^\s*javascript:/i.test(a.value)) out.push(`${el.localName} ${a.name}=${a.value}`);
        }
      }
      return out;
    });
    for (const f of [...hits, ...found]) faults.push(`${path}: ${f}`);
    const name = 'site' + (path.replace(/[^a-zA-Z0-9]+/g, '_').replace(/_$/, '') || '_root');
    console.log(`${path} -> ${await screenshot(page, name)}`);
  }
} finally {
  await browser.close();
}
if (faults.length > 0) {
  console.log(faults.join('\n'));
  process.exit(1);
}
