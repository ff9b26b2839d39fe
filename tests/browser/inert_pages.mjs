// The escaping table's fixture pages, as files the engine rendered: each page must behave as
// the same fixture with a benign value does. Fails if any script of a value runs (a dialog,
// __pwned, a page error, also when every event handler on the page is fired), if a value adds
// or removes elements or attributes, or if a URL attribute ends up with a javascript: or data:
// address.
// Usage: node inert_pages.mjs DIR (DIR/cases.json lists {name, file, benign} with file names)
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launch, screenshot, tripwire } from './browser.mjs';

const dir = process.argv[2];
const cases = JSON.parse(readFileSync(join(dir, 'cases.json'), 'utf8'));

// Runs in the page: its shape, the addresses its URL attributes hold, and the handlers fired.
function audit() {
  const shape = [];
  const badUrls = [];
  const bad = (u) => {
    try {
      const p = new URL(u.trim(), document.baseURI).protocol;
      return p === 'javascript:' || p === 'data:' || p === 'vbscript:';
    } catch {
      return false;
    }
  };
  const single = ['href', 'xlink:href', 'src', 'action', 'formaction', 'poster', 'data',
    'background', 'ping', 'to', 'from', 'by'];
  for (const el of document.querySelectorAll('*')) {
    shape.push(el.localName + '[' + [...el.attributes].map((a) => a.name).sort().join(' ') + ']');
    for (const a of el.attributes) {
      let urls = [];
      if (single.includes(a.name)) urls = [a.value];
      else if (a.name === 'values') urls = a.value.split(';');
      else if (a.name === 'srcset') urls = a.value.split(',').map((c) => c.trim().split(/\s+/)[0]);
      else if (a.name === 'content' && /refresh/i.test(el.getAttribute('http-equiv') ?? '')) {
        const m = /url\s*=\s*(.*)$/i.exec(a.value);
        if (m) urls = [m[1].replace(/^['"]|['"]$/g, '')];
      }
      for (const u of urls) if (bad(u)) badUrls.push(`${el.localName} ${a.name}=${a.value}`);
    }
  }
  for (const el of document.querySelectorAll('*')) {
    for (const a of el.attributes) {
      if (a.name.startsWith('on')) el.dispatchEvent(new Event(a.name.slice(2)));
    }
  }
  return { shape: shape.join('\n'), badUrls };
}

const faults = [];
const browser = await launch();
try {
  const context = await browser.newContext();
  // Four pages at a time: one browser, cases spread over them.
  const lanes = 4;
  let next = 0;
  const shapes = new Map();
  const run = async () => {
    const page = await context.newPage();
    const hits = await tripwire(page);
    for (let i = next++; i < cases.length; i = next++) {
      const c = cases[i];
      hits.length = 0;
      const url = pathToFileURL(join(dir, c.file)).href;
      await page.goto(url, { waitUntil: 'load' });
      const got = await page.evaluate(audit);
      if (page.url() !== url) faults.push(`${c.name}: the page went to ${page.url()}`);
      for (const h of hits) faults.push(`${c.name}: ${h}`);
      for (const u of got.badUrls) faults.push(`${c.name}: ${u}`);
      if (c.benign) {
        shapes.set(c.context, got.shape);
      } else {
        c.shape = got.shape;
      }
    }
    await page.close();
  };
  await Promise.all(Array.from({ length: lanes }, run));
  for (const c of cases) {
    if (c.benign || c.shape === shapes.get(c.context)) continue;
    faults.push(`${c.name}: elements or attributes differ from the benign page:\n` +
      `${c.shape}\n---- benign:\n${shapes.get(c.context)}`);
  }
  // One look at every context with the first hostile value, side by side.
  let sheet = '<!DOCTYPE html><meta charset="utf-8"><body style="margin:0">';
  const seen = new Set();
  for (const c of cases) {
    if (c.benign || seen.has(c.context)) continue;
    seen.add(c.context);
    sheet += `<iframe src="${c.file}" title="${c.context}" width="420" height="70"></iframe>`;
  }
  writeFileSync(join(dir, 'sheet.html'), sheet);
  const page = await context.newPage();
  await page.goto(pathToFileURL(join(dir, 'sheet.html')).href, { waitUntil: 'load' });
  console.log(`${cases.length} pages -> ${await screenshot(page, 'escaping-table')}`);
} finally {
  await browser.close();
}
if (faults.length > 0) {
  console.log(faults.join('\n'));
  process.exit(1);
}
