// The media library in Chromium: an image uploaded from the editor's picker, chosen as the
// cover (of that article and of the newest one), put into the text at the cursor and saved
// shows on the public pages in every size; the
// image audits' conditions on the main and article pages, on a phone and a desktop (each
// image's size attributes, its rendered size against the file the browser chose, the page's
// largest image neither lazy nor without fetchpriority, images below the fold lazy); the
// library's page, with drops and copies, at 390 and 1280 px.
// Usage: node media.mjs USERNAME PASSWORD IMAGES_DIR
import { baseUrl, launch, screenshot } from './browser.mjs';

const [username, password, images] = process.argv.slice(2);
const article = '/article/zachem-etot-blog';

function check(ok, what) {
  if (!ok) throw new Error(what);
}

async function look(page, name) {
  for (const width of [390, 1280]) {
    await page.setViewportSize({ width, height: 900 });
    const overflow = await page.evaluate(
      () => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    console.log(`${name} at ${width} px -> ${await screenshot(page, `media_${name}_${width}`)}`);
    check(overflow <= 0, `${name} at ${width} px is ${overflow} px too wide`);
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

// What an image audit looks at, for every <img> of the page as it is shown now.
async function audit(page) {
  return page.evaluate(async () => {
    const lcp = await new Promise((resolve) => {
      let last = null;
      new PerformanceObserver((list) => {
        const entries = list.getEntries();
        last = entries[entries.length - 1];
      }).observe({ type: 'largest-contentful-paint', buffered: true });
      setTimeout(() => resolve(last && last.element), 300);
    });
    return Array.from(document.images).map((img) => {
      const box = img.getBoundingClientRect();
      // The chosen file's own width: its name says it, as the library names its files.
      const m = /-(\d+)\.(jpg|png|webp)$/.exec(img.currentSrc);
      return {
        src: img.currentSrc.replace(location.origin, ''),
        library: Boolean(img.srcset),
        width: img.getAttribute('width'),
        height: img.getAttribute('height'),
        loading: img.getAttribute('loading') || 'eager',
        priority: img.getAttribute('fetchpriority') || '',
        shown: Math.round(box.width),
        aboveFold: box.top < innerHeight && box.bottom > 0,
        fileWidth: m ? Number(m[1]) : img.naturalWidth,
        candidates: img.srcset ? img.srcset.split(',').map((c) => Number(/ (\d+)w/.exec(c)[1])) : [],
        lcp: img === lcp,
        authored: img.closest('.prose') !== null,
        cover: /(^| )(post|card)__cover( |$)/.test(img.className),
        first: img === document.querySelector('img.post__cover, img.card__cover'),
        complete: img.complete && img.naturalWidth > 0,
      };
    });
  });
}

// The conditions of the image audits: every image sized; the largest one on screen loaded
// at once and first; a library image's file at least as wide as its box on this screen and
// the smallest of its sizes that is; library images below the fold lazy.
function judge(found, dpr, where) {
  for (const img of found) {
    const at = `${where}: ${img.src}`;
    // An image the author typed into a text is as the author wrote it (the demo's SVGs have
    // a width alone): said, not judged.
    if (img.authored && !img.library) {
      if (!(img.width && img.height)) console.log(`note: ${at} (typed by the author) has no height`);
      continue;
    }
    check(img.width && img.height, `${at} has no width or height`);
    if (img.lcp) check(img.loading !== 'lazy', `${at} is the largest and lazy`);
    // A library cover, the page's first image, is fetched before the others.
    if (img.library && img.cover && img.first) {
      check(img.priority === 'high' && img.loading !== 'lazy', `${at} is the first cover, not first`);
    }
    if (!img.library || !img.complete) continue;
    // A file shown twice on a page is fetched once: it must fit the larger box (as the audit
    // groups images by their address).
    const need = Math.max(...found.filter((o) => o.src === img.src).map((o) => o.shown)) * dpr;
    const enough = img.candidates.filter((w) => w >= need);
    const smallest = enough.length ? Math.min(...enough) : Math.max(...img.candidates);
    check(img.fileWidth >= Math.min(need, Math.max(...img.candidates)) - 1,
      `${at}: ${img.fileWidth} px for ${need} px shown`);
    check(img.fileWidth <= smallest, `${at}: ${img.fileWidth} px where ${smallest} px would do`);
    if (!img.aboveFold && !img.priority) check(img.loading === 'lazy', `${at} below the fold is not lazy`);
  }
}

const browser = await launch();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('dialog', (d) => d.accept().catch(() => {}));

  await page.goto(baseUrl + '/admin/login');
  await page.fill('#username', username);
  await page.fill('#password', password);
  await Promise.all([page.waitForURL(baseUrl + '/admin'), page.click('button[type=submit]')]);

  // The editor of an article: its cover from the picker, after an upload from there.
  await page.goto(baseUrl + '/admin/article/edit/1');
  await page.click('[data-tool-for="image"]');
  await page.waitForSelector('#media-picker[open]');
  await page.setInputFiles('#picker-file', `${images}/phone.jpg`);
  await page.waitForSelector('.picker__item');
  check((await page.textContent('[data-picker="status"]')).includes('phone.jpg'),
    'the picker says nothing of the upload');
  await look(page, 'picker');
  await page.click('.picker__item');
  const cover = await page.inputValue('#image');
  check(/^\/media\/[0-9a-f]{32}-1600\.jpg$/.test(cover), `the cover is ${cover}`);
  check(!(await page.isVisible('#media-picker')), 'the picker stays open');

  // An image put into the text where the cursor is: HTML, as the article's format is.
  const before = await page.inputValue('#text');
  await page.evaluate(() => {
    const text = document.getElementById('text');
    text.focus();
    text.setSelectionRange(0, 0);
  });
  await page.click('[data-tool-for="text"]');
  await page.waitForSelector('#media-picker[open] .picker__item');
  await page.click('.picker__item');
  const snippet = `<img src="${cover}" alt="phone">`;
  check(await page.inputValue('#text') === snippet + before, 'the image is not at the cursor');
  await look(page, 'editor');
  await Promise.all([page.waitForURL(baseUrl + '/admin'), page.click('button[value="save"]')]);

  // The newest article's cover too, so that the main page's first card is the library's.
  await page.goto(baseUrl + '/');
  const newest = await page.getAttribute('.card__title a', 'href');
  await page.goto(baseUrl + '/admin');
  await page.click(`tr:has(a.list__url[href="${newest}"]) a.list__title`);
  await page.click('[data-tool-for="image"]');
  await page.waitForSelector('#media-picker[open] .picker__item');
  await page.click('.picker__item');
  await Promise.all([page.waitForURL(baseUrl + '/admin'), page.click('button[value="save"]')]);

  // The public page: the cover and the text's image in every size, loaded.
  // Each page in a browser of its own, as a first visit: a file kept from another page could
  // stand in for the one the page asks for.
  for (const [width, height, dpr, name] of [[412, 823, 1.75, 'phone'], [1350, 940, 1, 'desktop']]) {
    let reader = null;
    for (const path of [article, '/']) {
      if (reader) await reader.close();
      reader = await browser.newPage({ viewport: { width, height }, deviceScaleFactor: dpr });
      await reader.goto(baseUrl + path);
      await reader.waitForLoadState('networkidle');
      const found = await audit(reader);
      judge(found, dpr, `${path} on a ${name}`);
      const library = found.filter((i) => i.library);
      check(library.length >= 2, `${path}: ${JSON.stringify(found)}`);
      check(found.find((i) => i.first).library, `${path}: the first cover is not the library's`);
      for (const img of library) {
        console.log(`${path} ${name}: ${img.src} for ${img.shown} px at ${dpr}x; loading ${img.loading}` +
          `${img.priority ? ', fetchpriority ' + img.priority : ''}${img.lcp ? ', the largest' : ''}`);
      }
    }
    if (name === 'phone') {
      await reader.goto(baseUrl + article);
      const webp = await reader.$eval('img.post__cover', (i) => i.currentSrc);
      check(webp.endsWith('.webp'), `Chromium took ${webp}, not the WebP source`);
      const og = await reader.$eval('meta[property="og:image"]', (m) => m.content);
      check(og.endsWith(cover), `og:image is ${og}`);
      console.log(`article cover on a phone: ${await screenshot(reader, 'media_article_390')}`);
    }
    await reader.close();
  }

  // The library: its image with the article that uses it, the snippets and their copies.
  await page.goto(baseUrl + '/admin/media');
  check((await page.textContent('.media-card__uses')).includes('Лантернфолд'),
    'the library does not name the article that uses the image');
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.click('[data-copy^="md-"]');
  await page.waitForFunction(
    () => document.querySelector('[data-copy^="md-"]').textContent.startsWith('✓'));
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  check(/^!\[phone\]\(\/media\/[0-9a-f]{32}-1600\.jpg\)$/.test(copied), `copied ${copied}`);
  // Dropped files are uploaded at once.
  const drop = await page.evaluateHandle(async (png) => {
    const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File([bytes], 'dropped.png', { type: 'image/png' }));
    return data;
  }, (await import('node:fs')).readFileSync(`${images}/alpha.png`).toString('base64'));
  await Promise.all([
    page.waitForURL(baseUrl + '/admin/media'),
    page.dispatchEvent('.upload__zone', 'drop', { dataTransfer: drop }),
  ]);
  await page.waitForSelector('.flash');
  check((await page.locator('.media-card').count()) === 2, 'the dropped file is not in the library');
  await look(page, 'library');
  // Deleting the image an article uses is refused, with the article named.
  await Promise.all([page.waitForLoadState('load'),
    page.locator('.media-card').nth(1).locator('button[type=submit]').click()]);
  check((await page.textContent('#refused')).includes('Лантернфолд'), 'the refusal names no article');
  await look(page, 'refused');
  check(problems.length === 0, problems.join('; '));
} finally {
  await browser.close();
}
