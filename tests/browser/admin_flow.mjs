// The owner's round trip in Chromium: sign in, add an article with two tags, find it on the
// public main page and on a tag page, change its title and see the change, delete it and see
// it gone. Along the way, screenshots of the editor, the article list and the tag list at a
// phone's width (390 px) and a desktop's (1280 px), each checked for content wider than the
// page.
// Usage: node admin_flow.mjs USERNAME PASSWORD
import { baseUrl, launch, screenshot, tripwire } from './browser.mjs';

const [username, password] = process.argv.slice(2);
const title = 'Article from the browser';
const url = 'from-the-browser';

function check(ok, what) {
  if (!ok) throw new Error(what);
}

// A screenshot of `path` at both widths; fails when the page scrolls sideways.
async function look(page, path, name) {
  for (const width of [390, 1280]) {
    await page.setViewportSize({ width, height: 900 });
    await page.goto(baseUrl + path, { waitUntil: 'load' });
    const overflow = await page.evaluate(
      () => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    check(overflow <= 0, `${path} at ${width} px is ${overflow} px too wide`);
    console.log(`${path} at ${width} px -> ${await screenshot(page, `admin_${name}_${width}`)}`);
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

const browser = await launch();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const hits = await tripwire(page);

  await page.goto(baseUrl + '/admin/login');
  await page.fill('#username', username);
  await page.fill('#password', password);
  await Promise.all([page.waitForURL(baseUrl + '/admin'), page.click('button[type=submit]')]);

  await look(page, '/admin/article/add', 'editor');
  await page.fill('#title', title);
  await page.fill('#url', url);
  await page.fill('#text', '<p>Written in the browser.</p>');
  await page.fill('#preview_text', 'A preview from the browser');
  await page.fill('#image', '/images/lantern.svg');
  await page.fill('#publish_time', '2030-01-01');
  await page.selectOption('#language', 'ru');
  await page.check('input[name=is_active]');
  await page.getByLabel('C++', { exact: true }).check();
  await page.getByLabel('SQL', { exact: true }).check();
  await Promise.all([page.waitForURL(baseUrl + '/admin'),
    page.click('button[name=action][value=save]')]);

  await look(page, '/admin', 'articles');
  await look(page, '/admin/tag', 'tags');

  await page.goto(baseUrl + '/');
  check(await page.getByText(title).count() > 0, 'the new article is not on the main page');
  for (const tag of ['cpp', 'sql']) {
    await page.goto(`${baseUrl}/tag/${tag}`);
    check(await page.getByText(title).count() > 0, `the new article is not on /tag/${tag}`);
  }

  await page.goto(baseUrl + '/admin');
  await page.getByRole('link', { name: title, exact: true }).click();
  check(await page.isChecked('input[name=tag][value="1"]'), 'the editor lost tag C++');
  await page.fill('#title', title + ', edited');
  await Promise.all([page.waitForURL(baseUrl + '/admin'),
    page.click('button[name=action][value=save]')]);
  await page.goto(baseUrl + '/');
  check(await page.getByText(title + ', edited').count() > 0, 'the edited title is not shown');

  await page.goto(baseUrl + '/admin');
  const row = page.locator('tr', { hasText: title + ', edited' });
  await row.getByRole('link', { name: /Удалить/ }).click();
  await Promise.all([page.waitForURL(baseUrl + '/admin'), page.click('button[type=submit]')]);
  await page.goto(baseUrl + '/');
  check(await page.getByText(title).count() === 0, 'the deleted article is still listed');
  const gone = await page.goto(`${baseUrl}/article/${url}`);
  check(gone.status() === 404, `the deleted article answers ${gone.status()}`);

  check(hits.length === 0, hits.join('\n'));
} finally {
  await browser.close();
}
