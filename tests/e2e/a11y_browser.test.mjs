// Every page in a real browser (Debian's chromium through a real Apache
// httpd): axe-core's default rules find nothing serious or critical, at the
// desktop and at the phone width; at the phone width the page itself never
// scrolls sideways (a table may, inside its box); and each page is kept as a
// screenshot at both widths (page-NAME-desktop.png, page-NAME-phone.png in
// the artifacts directory). Beyond axe-core, every control must have a name in
// Chromium's own accessibility tree. The findings are listed one per line when
// this fails.
//
//   QV_PROGRAM=build/admin/qv_admin_light.qvc node --test tests/e2e/a11y_browser.test.mjs
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  desktop, logIn, pageOverflow, phone, screenshots, seriousFindings, startWorld, unnamedControls,
} from './browser_support.mjs';

describe('every page is accessible and fits a phone, in chromium through Apache', () => {
  let world, dep, base, page;

  before(async () => {
    // A directory with every kind of row: sub-directories, files with the
    // delete box and the copy/move choice, and a long name that must wrap.
    world = await startWorld('qv_a11y_browser.', (files) => {
      fs.mkdirSync(path.join(files, 'windows', 'temp', 'reports'), { recursive: true });
      fs.writeFileSync(path.join(files, 'windows', 'temp', 'notes.txt'), 'notes\r\n');
      fs.writeFileSync(path.join(files, 'windows', 'temp', `a-rather-long-file-name-${'x'.repeat(60)}.log`), 'x');
    });
    ({ dep, base, page } = world);
  });

  after(() => world?.close());

  // Audits the page at both widths, then keeps its screenshots.
  const check = async (name) => {
    const problems = (await unnamedControls(page)).map((line) => `${name}: ${line}`);
    for (const [label, size] of [['desktop', desktop], ['phone', phone]]) {
      await page.setViewportSize(size);
      for (const line of await seriousFindings(page)) problems.push(`${name}, ${label}: ${line}`);
      if (size === phone) {
        const over = await pageOverflow(page);
        if (over > 0) problems.push(`${name}: the page is ${over} px wider than the ${phone.width} px phone screen`);
      }
    }
    await page.setViewportSize(desktop);
    await screenshots(page, `page-${name}`);
    return problems;
  };
  const report = (problems) => assert.ok(problems.length === 0, `\n${problems.join('\n')}`);

  it('login page, also with its message', async () => {
    await page.goto(base);
    const problems = await check('login');
    await page.getByLabel('User name').fill('admin');
    await page.getByLabel('Password').fill('wrong');
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.waitForLoadState();
    problems.push(...await check('login-message'));
    report(problems);
  });

  // The pages behind the login, by their addresses.
  const pages = [
    ['files-top', 'type=file'],
    ['files', 'type=file&actdir=C%3A%5Cwindows%5Ctemp%5C'],
    ['files-message', 'type=file&copy=ok&actdir=C%3A%5Cwindows%5Ctemp%5C'],
    ['processes', 'type=process'],
    ['server', 'type=server'],
    ['users', 'type=user'],
    ['groups', 'type=group'],
    ['group-access', 'type=group&access=webmasters'],
    ['shortcuts', 'type=shortcut'],
    ['password', 'type=passchange'],
  ];
  it('the pages behind the login', async () => {
    await logIn(page, base);
    const problems = [];
    for (const [name, query] of pages) {
      await page.goto(`${base}?${query}`);
      problems.push(...await check(name));
    }
    report(problems);
  });

  it('the server manager\'s confirmation', async () => {
    await page.goto(`${base}?type=server`);
    await page.getByRole('button', { name: 'Restart the web server' }).click();
    await page.waitForLoadState();
    assert.equal(await page.locator('h1').innerText(), 'Please confirm');
    report(await check('server-confirm'));
  });

  it('the page shown while administration is disabled', async () => {
    const conf = path.join(dep, 'www', 'qv_admin_light', 'conf.xml');
    const shipped = fs.readFileSync(conf, 'latin1');
    fs.writeFileSync(conf, shipped.replace('<enabled>true</enabled>', '<enabled>false</enabled>'), 'latin1');
    try {
      await page.goto(base);
      assert.equal(await page.locator('form').count(), 0, 'the disabled page has no form');
      report(await check('disabled'));
    } finally {
      fs.writeFileSync(conf, shipped, 'latin1');
    }
  });
});
