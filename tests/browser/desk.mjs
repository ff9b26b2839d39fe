// The author's desk in Chromium: the address follows the title; a save made after the sign-in
// cookie went ends on the login page, and after signing in again the editor offers the draft
// and restores every field; the save's word shows once; Ctrl+S applies; leaving with changes
// asks first; the preview opens in a new tab; the list's filter. Screenshots of the editor in
// both formats, the offered draft, the preview, the word after a save and the filtered list at
// 390 and 1280 px.
// Usage: node desk.mjs USERNAME PASSWORD
import { baseUrl, launch, screenshot } from './browser.mjs';

const [username, password] = process.argv.slice(2);
const title = 'Как работают индексы';
const address = 'kak-rabotayut-indeksy';

function check(ok, what) {
  if (!ok) throw new Error(what);
}

// Screenshots at both widths of what `page` shows now; fails when it scrolls sideways.
async function look(page, name) {
  for (const width of [390, 1280]) {
    await page.setViewportSize({ width, height: 900 });
    const overflow = await page.evaluate(
      () => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    check(overflow <= 0, `${name} at ${width} px is ${overflow} px too wide`);
    console.log(`${name} at ${width} px -> ${await screenshot(page, `desk_${name}_${width}`)}`);
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

async function signIn(page) {
  await page.fill('#username', username);
  await page.fill('#password', password);
  await Promise.all([page.waitForURL(baseUrl + '/admin'), page.click('button[type=submit]')]);
}

const browser = await launch();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const problems = [];
  const dialogs = [];
  let leave = false;  // whether to leave when the page asks
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('dialog', (d) => {
    dialogs.push(d.type());
    if (d.type() !== 'beforeunload') problems.push(`dialog ${d.type()}: ${d.message()}`);
    (leave ? d.accept() : d.dismiss()).catch(() => {});
  });

  await page.goto(baseUrl + '/admin/login');
  await signIn(page);

  // A new article: today's date, the languages by name, the address from the title.
  await page.goto(baseUrl + '/admin/article/add');
  const today = new Date().toISOString().slice(0, 10);
  check(await page.inputValue('#publish_time') === today, 'a new article is not dated today');
  const names = await page.locator('#language option').allTextContents();
  check(names.includes('Русский') && names.includes('English'), `languages: ${names}`);
  await page.locator('#title').pressSequentially(title);
  check(await page.inputValue('#url') === address,
    `the address from the title is ${await page.inputValue('#url')}`);

  // Every field typed, then the sign-in cookie goes and the save meets the login page.
  const text = '## Зачем\n\nИндекс — это **B-дерево**.\n\n```sql\nCREATE INDEX i ON t (a);\n```';
  await page.check('input[name=format][value=markdown]');
  await page.fill('#text', text);
  await page.fill('#preview_text', 'Коротко об индексах');
  await page.fill('#image', '/images/covers/data.svg');
  await page.fill('#publish_time', '2031-02-03');
  // The demo has this address in Russian already.
  await page.selectOption('#language', 'en');
  await page.check('input[name=is_active]');
  await page.getByLabel('SQL', { exact: true }).check();
  await page.fill('#meta_keywords', 'индексы, B-дерево');
  await page.fill('#meta_description', 'Как устроены индексы');
  await page.waitForFunction(() => {
    const d = JSON.parse(localStorage.getItem('folionet.draft.new') || 'null');
    return d && d.fields.meta_description === 'Как устроены индексы';
  });
  await context.clearCookies();
  await Promise.all([page.waitForURL(baseUrl + '/admin/login'),
    page.click('button[name=action][value=save]')]);
  await signIn(page);

  await page.goto(baseUrl + '/admin/article/add');
  const offer = page.locator('#draft');
  await offer.waitFor({ state: 'visible' });
  const said = await offer.innerText();
  check(/\d/.test(said) && !said.includes('%s'), `the offer names no time: ${said}`);
  await look(page, 'draft_offer');
  await page.click('#draft [data-draft=restore]');
  const want = {
    '#title': title, '#url': address, '#text': text, '#preview_text': 'Коротко об индексах',
    '#image': '/images/covers/data.svg', '#publish_time': '2031-02-03', '#language': 'en',
    '#meta_keywords': 'индексы, B-дерево', '#meta_description': 'Как устроены индексы',
  };
  for (const [field, value] of Object.entries(want)) {
    check(await page.inputValue(field) === value, `${field} came back as ${await page.inputValue(field)}`);
  }
  check(await page.isChecked('input[name=format][value=markdown]'), 'the format came back wrong');
  check(await page.isChecked('input[name=is_active]'), 'is_active came back unchecked');
  check(await page.getByLabel('SQL', { exact: true }).isChecked(), 'the tag came back unchecked');
  check(!await page.getByLabel('C++', { exact: true }).isChecked(), 'a tag came back checked');

  // Saved: the word shows once, with the public page's address, and the draft is gone.
  await Promise.all([page.waitForURL(baseUrl + '/admin'),
    page.click('button[name=action][value=save]')]);
  const flash = page.locator('.flash');
  check((await flash.innerText()).includes('Статья сохранена'), 'no word after the save');
  check(await flash.locator('a').getAttribute('href') === `/en/article/${address}`,
    'the word does not link the public page');
  check(await page.evaluate(() => localStorage.getItem('folionet.draft.new')) === null,
    'the draft outlived its save');
  await look(page, 'list_saved');
  await page.reload();
  check(await page.locator('.flash').count() === 0, 'the word showed twice');

  // The list's filter, by text and by language.
  await page.fill('#filter-text', 'индекс');
  const visible = () => page.locator('#articles tbody tr:visible').count();
  check(await visible() === 2, `the filter shows ${await visible()} rows`);
  await look(page, 'list_filtered');
  await page.selectOption('#filter-language', 'en');
  check(await visible() === 1, 'the language filter');
  await page.fill('#filter-text', 'no such article');
  check(await visible() === 0 && await page.isVisible('#filter-none'), 'nothing found is not said');
  await page.fill('#filter-text', '');
  check(await visible() > 5, 'the English articles are not shown');

  // The stored article: its public address, Ctrl+S applies and the address stays.
  await page.goto(baseUrl + '/admin');
  await page.locator('#articles a.list__title', { hasText: title }).first().click();
  const editor = page.url();
  check(await page.locator('.public-link').getAttribute('href') === `/en/article/${address}`,
    'the editor does not link the public page');
  await look(page, 'editor_markdown');
  await page.fill('#title', title + ' на практике');
  await Promise.all([page.waitForLoadState('load'), page.waitForURL(editor),
    page.keyboard.press('Control+s')]);
  await page.locator('.flash').waitFor();
  check(await page.inputValue('#title') === title + ' на практике', 'Ctrl+S did not apply');
  check(await page.inputValue('#url') === address, 'a stored address followed its title');

  // Preview in a new tab: the public page with the typed text, the editor left as it was.
  await page.fill('#text', text + '\n\n| a | b |\n|---|---|\n| 1 | 2 |');
  const [preview] = await Promise.all([page.waitForEvent('popup'),
    page.click('button[name=action][value=preview]')]);
  await preview.waitForLoadState('load');
  check(await preview.locator('h1').innerText().then((t) => t.includes('на практике')),
    'the preview lacks the title');
  check(await preview.locator('.prose h2#zachem').count() === 1, 'the preview lacks the heading');
  check(await preview.locator('.prose table td').count() === 2, 'the preview lacks the table');
  check(await preview.locator('.prose code.language-sql').count() === 1, 'the code lost its language');
  await look(preview, 'preview');
  await preview.close();
  check(page.url() === editor, 'the preview moved the editor');

  // Leaving with changes asks first; dismissed, the page stays.
  await page.click('a.button--quiet');
  await page.waitForTimeout(200);
  check(dialogs.includes('beforeunload'), 'leaving with changes did not ask');
  check(page.url() === editor, 'the page was left anyway');

  // An article in HTML, leaving the changes behind.
  leave = true;
  await page.goto(baseUrl + '/admin/article/edit/1');
  check(await page.isChecked('input[name=format][value=html]'), 'an HTML article is not HTML');
  await look(page, 'editor_html');

  check(problems.length === 0, problems.join('\n'));
} finally {
  await browser.close();
}
