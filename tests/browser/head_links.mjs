// The head of the reader's pages as Chromium parses it: the canonical address, the language
// alternates with x-default, the feed link, OpenGraph and the page titles, on the demo content
// served with SITE_URL=https://blog.example; and the language switch of a tag page, followed by
// a click, landing on the same tag in the other language.
// Usage: node head_links.mjs
import { baseUrl, launch, screenshot } from './browser.mjs';

const site = 'https://blog.example';
const faults = [];
const expect = (path, what, got, want) => {
  if (JSON.stringify(got) !== JSON.stringify(want)) {
    faults.push(`${path}: ${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  }
};

// What the head says, read through the DOM.
const readHead = () => {
  const attr = (sel, name) => document.querySelector(sel)?.getAttribute(name) ?? null;
  const meta = (property) => attr(`meta[property="${property}"]`, 'content');
  const alternates = {};
  for (const l of document.querySelectorAll('link[rel="alternate"][hreflang]')) {
    alternates[l.getAttribute('hreflang')] = l.getAttribute('href');
  }
  return {
    lang: document.documentElement.lang,
    title: document.title,
    canonical: [...document.querySelectorAll('link[rel="canonical"]')].map((l) => l.getAttribute('href')),
    alternates,
    feed: attr('link[rel="alternate"][type="application/atom+xml"]', 'href'),
    og: {
      title: meta('og:title'), type: meta('og:type'), url: meta('og:url'), image: meta('og:image'),
      locale: meta('og:locale'), description: meta('og:description'),
    },
    published: meta('article:published_time'),
    switchHref: attr('.lang-switch a.lang-switch__item', 'href'),
  };
};

const pages = [
  {
    path: '/',
    canonical: `${site}/`,
    alternates: { ru: `${site}/`, en: `${site}/en`, 'x-default': `${site}/` },
    feed: `${site}/feed.xml`, type: 'website', locale: 'ru_RU', image: null, published: null,
    title: /^Лантернфолд - статьи о C\+\+, SQL и алгоритмах$/, switchHref: '/en',
  },
  {
    path: '/en/tag/sql',
    canonical: `${site}/en/tag/sql`,
    alternates: { ru: `${site}/tag/sql`, en: `${site}/en/tag/sql`, 'x-default': `${site}/tag/sql` },
    feed: `${site}/en/feed.xml`, type: 'website', locale: 'en_US', image: null, published: null,
    title: /^Tags: SQL · Lanternfold/, switchHref: '/tag/sql',
  },
  {
    // A Cyrillic tag address is percent-encoded in every full address.
    path: '/tag/%D1%82%D0%B5%D0%B3',
    canonical: `${site}/tag/%D1%82%D0%B5%D0%B3`,
    alternates: {
      ru: `${site}/tag/%D1%82%D0%B5%D0%B3`, en: `${site}/en/tag/%D1%82%D0%B5%D0%B3`,
      'x-default': `${site}/tag/%D1%82%D0%B5%D0%B3`,
    },
    feed: `${site}/feed.xml`, type: 'website', locale: 'ru_RU', image: null, published: null,
    title: /^Теги: Тег · Лантернфолд/, switchHref: '/en/tag/%D1%82%D0%B5%D0%B3',
  },
  {
    // An article exists in one language only: no alternates, and the switch goes to the
    // other language's main page.
    path: '/en/article/why-this-blog',
    canonical: `${site}/en/article/why-this-blog`,
    alternates: {},
    feed: `${site}/en/feed.xml`, type: 'article', locale: 'en_US',
    image: `${site}/images/covers/blog.svg`, published: '2023-02-07T09:00:00Z',
    title: /^Lanternfold: why another programming blog · Lanternfold/, switchHref: '/',
    ogTitle: 'Lanternfold: why another programming blog',
  },
];

const browser = await launch();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  for (const want of pages) {
    const res = await page.goto(baseUrl + want.path, { waitUntil: 'load' });
    expect(want.path, 'status', res.status(), 200);
    const got = await page.evaluate(readHead);
    expect(want.path, 'canonical', got.canonical, [want.canonical]);
    expect(want.path, 'alternates', got.alternates, want.alternates);
    expect(want.path, 'feed', got.feed, want.feed);
    expect(want.path, 'og:url', got.og.url, want.canonical);
    expect(want.path, 'og:type', got.og.type, want.type);
    expect(want.path, 'og:locale', got.og.locale, want.locale);
    expect(want.path, 'og:image', got.og.image, want.image);
    expect(want.path, 'article:published_time', got.published, want.published);
    if (want.ogTitle) expect(want.path, 'og:title', got.og.title, want.ogTitle);
    if (!got.og.title) faults.push(`${want.path}: no og:title`);
    if (!want.title.test(got.title)) faults.push(`${want.path}: title ${got.title}`);
    expect(want.path, 'language switch', got.switchHref, want.switchHref);
  }

  // The switch of an English tag page is a link a reader follows to the Russian tag page.
  await page.goto(`${baseUrl}/en/tag/sql`, { waitUntil: 'load' });
  await Promise.all([page.waitForURL(`${baseUrl}/tag/sql`), page.click('.lang-switch a')]);
  const after = await page.evaluate(readHead);
  expect('switch', 'language', after.lang, 'ru');
  expect('switch', 'canonical', after.canonical, [`${site}/tag/sql`]);
  console.log(`switched -> ${await screenshot(page, 'head_links_tag_ru')}`);

  // The error page has a title of its own and no address of its own.
  const missing = await page.goto(`${baseUrl}/en/no-such-page`, { waitUntil: 'load' });
  expect('/en/no-such-page', 'status', missing.status(), 404);
  const error = await page.evaluate(readHead);
  expect('/en/no-such-page', 'language', error.lang, 'en');
  expect('/en/no-such-page', 'canonical', error.canonical, []);
  if (!/^Page not found · Lanternfold/.test(error.title)) faults.push(`error title: ${error.title}`);
} finally {
  await browser.close();
}
if (faults.length > 0) {
  console.log(faults.join('\n'));
  process.exit(1);
}
