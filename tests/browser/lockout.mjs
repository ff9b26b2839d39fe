// A page on another site cannot lock the owner out of the sign-in: a page served from
// 127.0.0.2 embeds the login page 50 times (images and frames, each address its own), the
// owner's browser loads it, and the owner's next sign-in on the site still works. Every embed
// must have reached the server, and none may have been counted.
// Usage: node lockout.mjs USERNAME PASSWORD
import { createServer } from 'node:http';
import { baseUrl, launch } from './browser.mjs';

const [username, password] = process.argv.slice(2);
const embeds = 50;

function expect(ok, what) {
  if (!ok) throw new Error(what);
}

// The other site: one page, with every embed reporting when it has loaded or failed.
function otherSitePage() {
  const tags = [];
  for (let i = 0; i < embeds; ++i) {
    const src = `${baseUrl}/admin/login?embed=${i}`;
    const report = 'onload="settled++" onerror="settled++"';
    tags.push(i % 2 === 0 ? `<img src="${src}" alt="" ${report}>`
      : `<iframe src="${src}" ${report}></iframe>`);
  }
  return `<!doctype html><html><head><meta charset="utf-8"><title>elsewhere</title>
<script>window.settled = 0;</script></head><body>
${tags.join('\n')}
</body></html>`;
}

const other = createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(otherSitePage());
});
await new Promise((ready, fail) => {
  other.once('error', fail);
  other.listen(0, '127.0.0.2', ready);
});
const otherUrl = `http://127.0.0.2:${other.address().port}/`;

const browser = await launch();
try {
  const context = await browser.newContext();
  const page = await context.newPage();

  // Every embed goes out. Their answers are not the page's to read: the images' are withheld
  // as opaque answers that are no images, and the frames' are refused by X-Frame-Options. The
  // C++ test reads them in the access log; that none was counted shows on the owner's own
  // load of the page below.
  const sent = new Set();
  let allSent;
  const everySent = new Promise((done) => { allSent = done; });
  context.on('request', (req) => {
    if (!new URL(req.url()).searchParams.has('embed')) return;
    sent.add(req.url());
    if (sent.size === embeds) allSent();
  });
  await page.goto(otherUrl);
  await page.waitForFunction((n) => window.settled === n, embeds, { timeout: 30000 });
  let timer;
  const late = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${sent.size} of ${embeds} embeds went out`)), 30000);
  });
  await Promise.race([everySent, late]);
  clearTimeout(timer);
  console.log(`${sent.size} embeds sent`);

  // The owner signs in on the site itself: the page load is the first request counted.
  const login = await page.goto(`${baseUrl}/admin/login`);
  const left = login.headers()['x-ratelimit-remaining'];
  expect(login.status() === 200 && left === '4', `the login page: ${login.status()}, ${left} left`);
  await page.getByLabel('Имя пользователя').fill(username);
  await page.getByLabel('Пароль').fill(password);
  await Promise.all([page.waitForNavigation(), page.getByRole('button').click()]);
  const at = new URL(page.url()).pathname;
  expect(at === '/admin', `the sign-in ended at ${at}`);
  await context.close();
} finally {
  await browser.close();
  other.close();
}
