// The account pages in Chromium: sign in, land on the admin page, change the password, sign
// out, and find every admin path closed again; the sign-in cookie is never readable by page
// script. Screenshots of the login and change-password pages at a phone's and a desktop's
// width, with and without messages.
// Usage: node admin_pages.mjs USERNAME PASSWORD NEW_PASSWORD
import { baseUrl, launch, screenshot, tripwire } from './browser.mjs';

const [username, password, newPassword] = process.argv.slice(2);
const widths = { phone: { width: 390, height: 844 }, desktop: { width: 1280, height: 800 } };

function expect(ok, what) {
  if (!ok) throw new Error(what);
}

async function expectPath(page, path) {
  const now = new URL(page.url()).pathname;
  expect(now === path, `expected ${path}, at ${now}`);
}

// Fails when something sticks out sideways: a phone must not need to scroll to the right.
async function expectNoSideScroll(page, name) {
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  const view = page.viewportSize().width;
  expect(wide <= view, `${name}: ${wide}px wide in a ${view}px window`);
}

const browser = await launch();
try {
  for (const [name, viewport] of Object.entries(widths)) {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    await page.goto(`${baseUrl}/admin/login`);
    await expectNoSideScroll(page, `login ${name}`);
    console.log(await screenshot(page, `admin_login_${name}`));
    await page.getByLabel('Имя пользователя').fill(username);
    await page.getByLabel('Пароль').fill('not the password');
    await Promise.all([page.waitForNavigation(), page.getByRole('button').click()]);
    await expectPath(page, '/admin/login');
    expect(await page.getByRole('alert').isVisible(), 'no message after a failed sign-in');
    console.log(await screenshot(page, `admin_login_failed_${name}`));
    await context.close();
  }

  const context = await browser.newContext({ viewport: widths.desktop });
  const page = await context.newPage();
  const hits = await tripwire(page);

  // Sign in and land on the admin page.
  await page.goto(`${baseUrl}/admin/login`);
  await page.getByLabel('Имя пользователя').fill(username);
  await page.getByLabel('Пароль').fill(password);
  await Promise.all([page.waitForNavigation(), page.getByRole('button').click()]);
  await expectPath(page, '/admin');
  const cookies = await context.cookies();
  const jwt = cookies.find((c) => c.name === 'jwt');
  expect(jwt && jwt.httpOnly && jwt.sameSite === 'Lax' && jwt.path === '/',
    `sign-in cookie ${JSON.stringify(jwt)}`);
  const readable = await page.evaluate(() => document.cookie);
  expect(!readable.includes('jwt'), `page script reads the cookie: ${readable}`);

  // Change the password: first a refusal with its messages, then for real.
  for (const [name, viewport] of Object.entries(widths)) {
    await page.setViewportSize(viewport);
    await page.goto(`${baseUrl}/admin/user/change-password`);
    await expectPath(page, '/admin/user/change-password');
    await expectNoSideScroll(page, `change password ${name}`);
    console.log(await screenshot(page, `admin_change_password_${name}`));
    await page.getByLabel('Старый пароль').fill('wrong');
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Сохранить' }).click()]);
    expect(await page.getByText('Неверный пароль').isVisible(), 'no message for a wrong password');
    expect(await page.getByText('Заполните данное поле').isVisible(), 'no message for an empty field');
    await expectNoSideScroll(page, `change password refused ${name}`);
    console.log(await screenshot(page, `admin_change_password_refused_${name}`));
  }
  await page.setViewportSize(widths.desktop);
  await page.getByLabel('Старый пароль').fill(password);
  await page.getByLabel('Новый пароль').fill(newPassword);
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Сохранить' }).click()]);
  await expectPath(page, '/admin');

  // Sign out from the menu; every admin path leads back to the login page.
  await page.goto(`${baseUrl}/admin/user/change-password`);
  await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'Выход' }).click()]);
  await expectPath(page, '/admin/login');
  expect(!(await context.cookies()).some((c) => c.name === 'jwt'), 'the cookie outlived sign-out');
  for (const path of ['/admin', '/admin/user/change-password', '/admin/tag']) {
    await page.goto(baseUrl + path);
    await expectPath(page, '/admin/login');
  }

  // The new password is the one that works now.
  await page.getByLabel('Имя пользователя').fill(username);
  await page.getByLabel('Пароль').fill(newPassword);
  await Promise.all([page.waitForNavigation(), page.getByRole('button').click()]);
  await expectPath(page, '/admin');
  expect(hits.length === 0, `page script ran: ${hits.join('; ')}`);
} finally {
  await browser.close();
}
