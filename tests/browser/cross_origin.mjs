// Admin writes from other sites' pages in Chromium. The owner is signed in on the server under
// test (BASE_URL, on 127.0.0.1); pages served by this script from another port of 127.0.0.1
// (another origin of the same site, so the SameSite=Lax cookie goes along) and from 127.0.0.2
// (another site) try every admin write: forms that submit themselves, fetch in no-cors mode
// with credentials, and for signing out also a link, an image and a fetch by GET. Every one
// must be answered with the 403 page and change nothing; the caller compares the database
// before and after.
//
// Usage: node cross_origin.mjs attack USERNAME PASSWORD
//        node cross_origin.mjs own USERNAME PASSWORD NEW_PASSWORD
// "own" makes the same writes from the admin's own pages, which must all go through.
import { createServer } from 'node:http';
import { baseUrl, launch, screenshot, tripwire } from './browser.mjs';

const [mode, username, password, newPassword] = process.argv.slice(2);

function check(ok, what) {
  if (!ok) throw new Error(what);
}

function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (ch) => `&#${ch.charCodeAt(0)};`);
}

const article = (url, title) => ({
  title, image: '/images/lantern.svg', url, text: '<p>Sent by another site</p>',
  preview_text: 'Preview', meta_keywords: '', meta_description: '', is_active: 'on',
  publish_time: '2030-01-01', language: 'ru', tag: '1',
});

// What another site's page would send, all with the owner's real password where one is asked.
const writes = [
  { name: 'add article', path: '/admin/article/add', fields: article('pwned', 'Pwned') },
  { name: 'edit article', path: '/admin/article/edit/1', fields: article('zachem-etot-blog', 'Pwned') },
  { name: 'delete article', path: '/admin/article/delete/2', fields: {} },
  { name: 'add tag', path: '/admin/tag/add', fields: { tag: 'Pwned', url: 'pwned' } },
  { name: 'edit tag', path: '/admin/tag/edit/1', fields: { tag: 'Pwned', url: 'pwned-cpp' } },
  { name: 'delete tag', path: '/admin/tag/delete/13', fields: {} },
  { name: 'change password', path: '/admin/user/change-password',
    fields: { old_password: password, new_password: 'pwned-password' } },
  { name: 'sign out', path: '/admin/logout', fields: {} },
];

// The attacker's pages: /form/N posts write N with a form that submits itself, /fetch/N sends
// it with fetch; /link, /image and /get-fetch ask for the sign-out by GET.
function attackPage(target, kind, write) {
  const url = target + (write ? write.path : '/admin/logout');
  const fields = Object.entries(write ? write.fields : {});
  switch (kind) {
    case 'form':
      return `<!DOCTYPE html><title>form</title><form method="post" action="${escapeHtml(url)}">${
        fields.map(([k, v]) => `<input type="hidden" name="${escapeHtml(k)}" value="${escapeHtml(v)}">`)
          .join('')}</form><script>document.forms[0].submit()</script>`;
    case 'fetch':
      return `<!DOCTYPE html><title>fetch</title><script>
        fetch(${JSON.stringify(url)}, { method: 'POST', mode: 'no-cors', credentials: 'include',
          body: new URLSearchParams(${JSON.stringify(fields)}) })
          .then(() => { document.title = 'sent'; }, (e) => { document.title = 'failed ' + e; });
      </script>`;
    case 'link':
      return `<!DOCTYPE html><title>link</title><script>location.href = ${JSON.stringify(url)}</script>`;
    case 'image':
      return `<!DOCTYPE html><title>image</title><img src="${escapeHtml(url)}">`;
    case 'get-fetch':
      return `<!DOCTYPE html><title>fetch</title><script>
        fetch(${JSON.stringify(url)}, { mode: 'no-cors', credentials: 'include' })
          .then(() => { document.title = 'sent'; }, (e) => { document.title = 'failed ' + e; });
      </script>`;
    default:
      return null;
  }
}

// Serves the attacker's pages on `host` and a port the system picks; gives the server and its
// address.
async function serveAttacker(host) {
  const server = createServer((req, res) => {
    const [, kind, n] = req.url.split('/');
    const body = attackPage(baseUrl, kind, n === undefined ? null : writes[Number(n)]);
    res.writeHead(body === null ? 404 : 200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(body ?? 'no such page');
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, resolve);
  });
  return { server, origin: `http://${host}:${server.address().port}` };
}

// Watches `page` for its first request for `url`, as the DevTools protocol reports it from
// the network: `sent` gets the headers Chromium sent, cookies included (Playwright's view of a
// fetch lacks them), and `status` the answer's status, also for an answer that Chromium keeps
// from the page (an image of HTML). Each within 10 s.
async function watch(context, page, url) {
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  const urls = new Map();
  const early = new Map();  // what arrived before the request's own event
  const ours = (id) => urls.get(id) === url;
  const within = (what, run) => {
    let timer;
    return new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`no ${what} for ${url} within 10 s`)), 10000);
      run(resolve);
    }).finally(() => clearTimeout(timer));
  };
  let onSent;
  let onStatus;
  const sent = within('request', (resolve) => { onSent = resolve; });
  const status = within('answer', (resolve) => { onStatus = resolve; });
  const deliver = (id) => {
    if (!ours(id)) return;
    const e = early.get(id) ?? {};
    if (e.headers) {
      const headers = {};
      for (const [k, v] of Object.entries(e.headers)) headers[k.toLowerCase()] = v;
      onSent(headers);
    }
    if (e.status !== undefined) onStatus(e.status);
  };
  const note = (id, what) => {
    early.set(id, { ...(early.get(id) ?? {}), ...what });
    deliver(id);
  };
  cdp.on('Network.requestWillBeSent', (e) => {
    if (!urls.has(e.requestId)) urls.set(e.requestId, e.request.url);
    deliver(e.requestId);
  });
  cdp.on('Network.requestWillBeSentExtraInfo', (e) => note(e.requestId, { headers: e.headers }));
  cdp.on('Network.responseReceivedExtraInfo', (e) => note(e.requestId, { status: e.statusCode }));
  // In an object, so that awaiting the set-up does not await the request too.
  return { sent, status };
}

async function signIn(page, pass) {
  await page.goto(`${baseUrl}/admin/login`);
  await page.getByLabel('Имя пользователя').fill(username);
  await page.getByLabel('Пароль').fill(pass);
  await Promise.all([page.waitForURL(`${baseUrl}/admin`), page.getByRole('button').click()]);
}

async function signedIn(context) {
  return (await context.cookies(baseUrl)).some((c) => c.name === 'jwt' && c.value !== '');
}

// The admin pages as the owner sees them.
async function adminLook(page) {
  const look = {};
  for (const path of ['/admin', '/admin/tag', '/admin/article/edit/1', '/admin/tag/edit/1']) {
    const res = await page.goto(baseUrl + path);
    check(res.status() === 200 && new URL(page.url()).pathname === path,
      `${path}: ${res.status()} at ${page.url()}`);
    look[path] = await page.locator('main').innerHTML();
  }
  return look;
}

async function attack(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const owner = await context.newPage();
  await signIn(owner, password);
  const before = await adminLook(owner);

  const attackers = [await serveAttacker('127.0.0.1'), await serveAttacker('127.0.0.2')];
  let shot = false;
  try {
    for (const { origin } of attackers) {
      const cases = [];
      writes.forEach((w, i) => {
        cases.push({ what: `${w.name} by a form`, path: `/form/${i}`, target: w.path, method: 'POST', top: true });
        cases.push({ what: `${w.name} by fetch`, path: `/fetch/${i}`, target: w.path, method: 'POST' });
      });
      const signOut = { target: '/admin/logout', method: 'GET' };
      cases.push({ ...signOut, what: 'sign out by a link', path: '/link', top: true });
      cases.push({ ...signOut, what: 'sign out by an image', path: '/image' });
      cases.push({ ...signOut, what: 'sign out by fetch', path: '/get-fetch' });

      for (const c of cases) {
        const page = await context.newPage();
        const hits = await tripwire(page);
        const seen = await watch(context, page, baseUrl + c.target);
        // The attacker's page moves on by itself: the wait ends as its answer arrives.
        await page.goto(origin + c.path, { waitUntil: 'commit' });
        const headers = await seen.sent;
        const status = await seen.status;
        const cookieSent = (headers.cookie ?? '').includes('jwt=');
        console.log(`${origin} ${c.what}: ${c.method} Sec-Fetch-Site ${headers['sec-fetch-site']}, Origin ${headers.origin ?? '(none)'}, cookie ${
          cookieSent ? 'sent' : 'not sent'} -> ${status}`);
        check(status === 403, `${origin} ${c.what} answered ${status}`);
        // The same site's page gets the cookie sent along: only the origin check stops it.
        if (origin.startsWith('http://127.0.0.1:')) {
          check(cookieSent, `${origin} ${c.what}: the cookie was not sent`);
        }
        if (c.top) {
          await page.waitForURL(baseUrl + c.target);
          check(await page.getByRole('heading', { name: 'Запрос с другого сайта' }).isVisible(),
            `${c.what}: no refusal page`);
          if (!shot) {
            for (const [name, width] of [['phone', 390], ['desktop', 1280]]) {
              await page.setViewportSize({ width, height: 800 });
              const wide = await page.evaluate(() => document.documentElement.scrollWidth);
              check(wide <= width, `the refusal page is ${wide}px wide in a ${width}px window`);
              console.log(await screenshot(page, `admin_cross_origin_${name}`));
            }
            // Its link leads back into the admin, still signed in.
            await Promise.all([page.waitForURL(`${baseUrl}/admin`),
              page.getByRole('link', { name: 'В панель администрирования' }).click()]);
            shot = true;
          }
        } else if (c.path !== '/image') {
          await page.waitForFunction(() => document.title !== 'fetch');
          check(await page.title() === 'sent', `${c.what}: ${await page.title()}`);
        }
        check(hits.length === 0, hits.join('; '));
        await page.close();
        check(await signedIn(context), `${origin} ${c.what} signed the owner out`);
      }
    }
  } finally {
    for (const { server } of attackers) server.close();
  }

  const after = await adminLook(owner);
  for (const path of Object.keys(before)) {
    check(after[path] === before[path], `${path} looks different after the attacks`);
  }
  await context.close();
}

// The same writes from the admin's own pages.
async function own(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const hits = await tripwire(page);
  await signIn(page, password);
  const saved = (path) => Promise.all([page.waitForURL(baseUrl + path),
    page.click('button[type=submit] >> nth=0')]);

  await page.goto(`${baseUrl}/admin/article/add`);
  await page.fill('#title', 'Written here');
  await page.fill('#url', 'written-here');
  await page.fill('#text', '<p>Written on the admin page.</p>');
  await page.fill('#image', '/images/lantern.svg');
  await page.fill('#publish_time', '2030-01-01');
  await page.selectOption('#language', 'ru');
  await saved('/admin');

  await page.goto(`${baseUrl}/admin/article/edit/1`);
  await page.fill('#title', 'Edited here');
  await saved('/admin');

  await page.goto(`${baseUrl}/admin/article/delete/2`);
  await saved('/admin');

  await page.goto(`${baseUrl}/admin/tag/add`);
  await page.fill('#tag', 'Added here');
  await page.fill('#url', 'added-here');
  await saved('/admin/tag');

  await page.goto(`${baseUrl}/admin/tag/edit/1`);
  await page.fill('#tag', 'Edited here');
  await saved('/admin/tag');

  await page.goto(`${baseUrl}/admin/tag/delete/13`);
  await saved('/admin/tag');

  await page.goto(`${baseUrl}/admin/user/change-password`);
  await page.getByLabel('Старый пароль').fill(password);
  await page.getByLabel('Новый пароль').fill(newPassword);
  await saved('/admin');

  // Sign out from the menu, then, signed in again, by the address typed in.
  await Promise.all([page.waitForURL(`${baseUrl}/admin/login`),
    page.getByRole('link', { name: 'Выход' }).click()]);
  check(!(await signedIn(context)), 'the menu did not sign out');
  await signIn(page, newPassword);
  await page.goto(`${baseUrl}/admin/logout`);
  check(new URL(page.url()).pathname === '/admin/login', `typed sign-out at ${page.url()}`);
  check(!(await signedIn(context)), 'the typed address did not sign out');
  check(hits.length === 0, hits.join('; '));
  await context.close();
}

const browser = await launch();
try {
  if (mode === 'attack') {
    await attack(browser);
  } else if (mode === 'own') {
    await own(browser);
  } else {
    throw new Error(`unknown mode ${mode}`);
  }
} finally {
  await browser.close();
}
