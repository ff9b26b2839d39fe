// Loads each PATH of the server at BASE_URL at a phone's width (390 px) and a desktop's
// (1280 px) and fails when the page scrolls sideways or any element of the main area holds
// content wider than its own box (text sticking out of a card, say). Boxes that scroll or clip
// (code blocks, wide tables), and those holding a box pulled over their sides on purpose, are
// left out. A screenshot of each page at each width.
// Usage: node wide_content.mjs PATH...
import { baseUrl, launch, screenshot } from './browser.mjs';

const widths = { phone: { width: 390, height: 844 }, desktop: { width: 1280, height: 900 } };
const faults = [];
const browser = await launch();
try {
  for (const [name, viewport] of Object.entries(widths)) {
    const page = await browser.newPage({ viewport });
    for (const path of process.argv.slice(2)) {
      const res = await page.goto(baseUrl + path, { waitUntil: 'load' });
      if (res.status() !== 200) faults.push(`${path} ${name}: status ${res.status()}`);
      const found = await page.evaluate(() => {
        const out = [];
        const doc = document.documentElement;
        if (doc.scrollWidth > doc.clientWidth) {
          out.push(`the page is ${doc.scrollWidth}px wide in a ${doc.clientWidth}px window`);
        }
        const all = [...document.querySelectorAll('main *')];
        // Pulled out over their parents' sides on purpose (code blocks reach a phone's edges).
        const bleeding = all.filter((el) => {
          const style = getComputedStyle(el);
          return parseFloat(style.marginLeft) < 0 || parseFloat(style.marginRight) < 0;
        });
        for (const el of all) {
          // Inline boxes have no client width; scrolling and clipping boxes keep it in.
          if (el.clientWidth === 0 || getComputedStyle(el).overflowX !== 'visible') continue;
          if (bleeding.some((b) => b !== el && el.contains(b))) continue;
          if (el.scrollWidth > el.clientWidth + 1) {
            const cls = el.className ? `.${String(el.className).trim().split(/\s+/).join('.')}` : '';
            out.push(`${el.localName}${cls}: ${el.scrollWidth}px of content in a ` +
              `${el.clientWidth}px box`);
          }
        }
        return out;
      });
      for (const f of found) faults.push(`${path} ${name}: ${f}`);
      const slug = path.replace(/[^a-zA-Z0-9]+/g, '_').replace(/^_|_$/g, '') || 'root';
      console.log(`${path} ${name} -> ${await screenshot(page, `wide_${slug}_${name}`)}`);
    }
    await page.close();
  }
} finally {
  await browser.close();
}
if (faults.length > 0) {
  console.log(faults.join('\n'));
  process.exit(1);
}
