// The session cookie as chromium holds it, through a real Apache: out of the
// page scripts' reach, and never sent with a request that another site's page
// starts, so a forged link cannot delete a file or create a directory.
//
//   QV_PROGRAM=build/admin/qv_admin_light.qvc node --test tests/e2e/security_browser.test.mjs
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, makeWorkDir, startServer, stopServer } from './browser_support.mjs';

describe('the session cookie in chromium', () => {
  let work, files, dep, base, context, page;

  before(async () => {
    work = makeWorkDir('qv_security_browser.');
    files = path.join(work, 'files');
    dep = path.join(work, 'dep');
    fs.mkdirSync(files, { recursive: true });
    fs.writeFileSync(path.join(files, 'victim.txt'), 'keep me\r\n');
    fs.writeFileSync(path.join(files, 'control.txt'), 'delete me\r\n');
    if (process.getuid && process.getuid() === 0) execFileSync('chown', ['-R', 'www-data:www-data', files]);
    base = startServer(dep, files);
    ({ context, page } = await launchBrowser(path.join(work, 'profile')));
  });

  after(async () => {
    if (context) await context.close();
    stopServer(dep);
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it('is HttpOnly and SameSite=Strict', async () => {
    await page.goto(base);
    await page.getByLabel('User name').fill('admin');
    await page.getByLabel('Password').fill('quill');
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.waitForURL(/qv_admin_light\.qvc/);
    assert.match(await page.title(), /Files/);
    const cookie = (await context.cookies()).find((c) => c.name === 'qv_admin');
    assert.ok(cookie, 'a session cookie');
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, 'Strict');
    assert.doesNotMatch(await page.evaluate(() => document.cookie), /qv_admin/);
  });

  it('is not sent with links and forms on another site', async () => {
    const del = `${base}?type=file&actdir=C%3A%5C&delete=ok&delete.victim.txt=ok`;
    const mkdir = `${base}?type=file&actdir=C%3A%5C&dir_input=forged&mkdir=1`;
    // A page of another site that the administrator happens to open.
    await page.route('http://forger.test/**', (route) => route.fulfill({
      contentType: 'text/html',
      body: `<a id="del" href="${del}">prize</a>
             <form id="mk" method="get" action="${base}">
               <input name="type" value="file"><input name="actdir" value="C:\\">
               <input name="dir_input" value="forged"><input name="mkdir" value="1"></form>`,
    }));
    await page.goto('http://forger.test/');
    await Promise.all([page.waitForURL(/qv_admin_light\.qvc/), page.click('#del')]);
    assert.match(await page.title(), /Log in/, 'the forged link reached no session');
    assert.ok(fs.existsSync(path.join(files, 'victim.txt')), 'the forged link deleted nothing');

    await page.goto('http://forger.test/');
    await Promise.all([page.waitForURL(/qv_admin_light\.qvc/), page.evaluate(() => document.getElementById('mk').submit())]);
    assert.match(await page.title(), /Log in/);
    assert.equal(fs.existsSync(path.join(files, 'forged')), false, 'the forged form created nothing');

    // The same requests made from the tool's own pages still work: the
    // session is alive, only the forged origin was refused.
    await page.goto(mkdir);
    assert.match(await page.title(), /Files/);
    assert.ok(fs.statSync(path.join(files, 'forged')).isDirectory());
    await page.goto(del.replace('victim.txt', 'control.txt'));
    assert.equal(fs.existsSync(path.join(files, 'control.txt')), false);
  });
});
