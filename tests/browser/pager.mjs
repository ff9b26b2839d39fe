// The main and tag pages in pages as Chromium meets them, on the demo content served with
// PAGE_SIZE=5 and SITE_URL=https://blog.example: the head names the page's own address and
// its neighbours (rel prev and next), only a first page has language alternates, and clicking
// "next" from the first page to the last, then "previous" back, meets every article once.
// Usage: node pager.mjs
import { baseUrl, launch, screenshot } from './browser.mjs';

const site = 'https://blog.example';
const faults = [];
const expect = (where, what, got, want) => {
  if (JSON.stringify(got) !== JSON.stringify(want)) {
    faults.push(`${where}: ${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  }
};

const readPage = () => {
  const href = (sel) => document.querySelector(sel)?.getAttribute('href') ?? null;
  return {
    canonical: href('link[rel="canonical"]'),
    prev: href('link[rel="prev"]'),
    next: href('link[rel="next"]'),
    alternates: document.querySelectorAll('link[rel="alternate"][hreflang]').length,
    ogUrl: document.querySelector('meta[property="og:url"]')?.getAttribute('content') ?? null,
    cards: [...document.querySelectorAll('.card__title a')].map((a) => a.getAttribute('href')),
    current: document.querySelector('.pager__current')?.textContent ?? null,
    pagerPrev: href('.pager__link--prev'),
    pagerNext: href('.pager__link--next'),
    switchHref: href('.lang-switch a.lang-switch__item'),
  };
};

// Clicks through a list from `first` and back; `pages` and `articles` as the list has them.
async function walk(page, first, pages, articles, shot) {
  await page.goto(baseUrl + first, { waitUntil: 'load' });
  const seen = [];
  for (let n = 1; n <= pages; n++) {
    const where = `${first} page ${n}`;
    const path = n === 1 ? first : `${first}?page=${n}`;
    expect(where, 'address', new URL(page.url()).pathname + new URL(page.url()).search, path);
    const got = await page.evaluate(readPage);
    expect(where, 'canonical', got.canonical, site + path);
    expect(where, 'og:url', got.ogUrl, site + path);
    expect(where, 'prev', got.prev, n === 1 ? null : site + (n === 2 ? first : `${first}?page=${n - 1}`));
    expect(where, 'next', got.next, n === pages ? null : `${site}${first}?page=${n + 1}`);
    expect(where, 'alternates', got.alternates, n === 1 ? 3 : 0);
    // A list of one page has no pager.
    expect(where, 'pager', got.current, pages === 1 ? null : `${n} / ${pages}`);
    if (got.cards.length > 5 || got.cards.length === 0) faults.push(`${where}: ${got.cards.length} cards`);
    seen.push(...got.cards);
    if (n === 2 && shot) console.log(`${where} -> ${await screenshot(page, shot)}`);
    if (n < pages) {
      await Promise.all([page.waitForURL(`**${first}?page=${n + 1}`), page.click('.pager__link--next')]);
    }
  }
  expect(first, 'articles', seen.length, articles);
  expect(first, 'each once', new Set(seen).size, articles);
  // Back to the first page, which has the plain address.
  for (let n = pages; n > 1; n--) {
    const back = n === 2 ? first : `${first}?page=${n - 1}`;
    await Promise.all([page.waitForURL((u) => u.pathname + u.search === back), page.click('.pager__link--prev')]);
  }
  expect(first, 'back at the first page', new URL(page.url()).search, '');
}

const browser = await launch();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await walk(page, '/', 3, 13, 'pager_main_page_2');
  await walk(page, '/en/tag/cpp', 1, 5, '');
  await walk(page, '/en', 3, 13, '');
  // A later page's language switch leads to the other language's first page of the list.
  await page.goto(`${baseUrl}/?page=2`, { waitUntil: 'load' });
  expect('/?page=2', 'switch', (await page.evaluate(readPage)).switchHref, '/en');
  const phone = await browser.newPage({ viewport: { width: 390, height: 844 } });
  await phone.goto(`${baseUrl}/en?page=2`, { waitUntil: 'load' });
  const fits = await phone.evaluate(() => {
    const pager = document.querySelector('.pager').getBoundingClientRect();
    return pager.left >= 0 && pager.right <= document.documentElement.clientWidth;
  });
  if (!fits) faults.push('/en?page=2: the pager sticks out of a phone screen');
  console.log(`/en?page=2 on a phone -> ${await screenshot(phone, 'pager_phone_en_page_2')}`);
} finally {
  await browser.close();
}
if (faults.length > 0) {
  console.log(faults.join('\n'));
  process.exit(1);
}
