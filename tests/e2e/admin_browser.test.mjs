// The administration program in a real browser: Debian's chromium, driven by
// playwright-core, against the program served by a real Apache httpd
// (scripts/serve's machinery on a free loopback port). A person's round:
// log in, open a directory, download a file, upload one through the file
// input, create and delete a directory, log out. Screenshots of the login page
// and of a listing are kept in the artifacts directory.
//
//   QV_PROGRAM=build/admin/qv_admin_light.qvc node --test tests/e2e/admin_browser.test.mjs
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, launchBrowser, makeWorkDir, startServer, stopServer } from './browser_support.mjs';

// Every byte value, so that a download or an upload that recodes anything shows.
const binary = Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7 + (i >> 8)) & 0xff));

describe('qv_admin in chromium through Apache', () => {
  let work, files, dep, base, context, page;

  before(async () => {
    work = makeWorkDir('qv_admin_browser.');
    files = path.join(work, 'files');
    dep = path.join(work, 'dep');
    fs.mkdirSync(path.join(files, 'docs'), { recursive: true });
    fs.writeFileSync(path.join(files, 'docs', 'data.bin'), binary);
    fs.writeFileSync(path.join(files, 'docs', 'readme.txt'), 'Files of the browser test.\r\n');
    fs.mkdirSync(path.join(files, 'docs', 'archive'));
    // As root the server runs as www-data, which must be able to write the tree.
    if (process.getuid && process.getuid() === 0) {
      execFileSync('chown', ['-R', 'www-data:www-data', files]);
    }
    base = startServer(dep, files);

    ({ context, page } = await launchBrowser(path.join(work, 'profile'), { acceptDownloads: true }));
  });

  after(async () => {
    if (context) await context.close();
    stopServer(dep);
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  const pathText = () => page.locator('.path').innerText();
  const rowNames = () => page.locator('table.files td.c-name:not([role=columnheader])').allInnerTexts()
    .then((cells) => cells.map((c) => c.trim()));

  it('shows the login page and refuses a wrong password', async () => {
    await page.goto(base);
    await assert.doesNotReject(page.getByLabel('Password').waitFor());
    assert.match(await page.title(), /Log in/);
    await page.screenshot({ path: path.join(artifacts, 'login.png'), fullPage: true });

    await page.getByLabel('User name').fill('admin');
    await page.getByLabel('Password').fill('not the password');
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.waitForLoadState();
    assert.match(await page.locator('.msg').innerText(), /Wrong username or password/);
    await page.screenshot({ path: path.join(artifacts, 'login-error.png'), fullPage: true });
    const cookies = await context.cookies();
    assert.ok(!cookies.some((c) => c.name === 'qv_admin' && c.value), 'no session cookie after a wrong password');
  });

  it('logs in with admin / quill and shows the drives', async () => {
    await page.getByLabel('User name').fill('admin');
    await page.getByLabel('Password').fill('quill');
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.waitForURL(/qv_admin_light\.qvc/);
    assert.match(await page.title(), /Files/);
    assert.deepEqual(await rowNames(), ['C:\\']);
    const cookie = (await context.cookies()).find((c) => c.name === 'qv_admin');
    assert.match(cookie?.value ?? '', /^admin(\$|%24)\d+$/);
  });

  it('opens a directory by its links', async () => {
    await page.getByRole('link', { name: 'C:\\', exact: true }).click();
    assert.equal(await pathText(), 'C:\\');
    await page.getByRole('link', { name: 'docs', exact: true }).click();
    assert.equal(await pathText(), 'C:\\docs\\');
    const names = await rowNames();
    assert.equal(names[0], 'Parent Dir');
    assert.deepEqual(names.slice(1).sort(), ['archive', 'data.bin', 'readme.txt']);
    // Directories come before files.
    assert.equal(names[1], 'archive');
    await page.screenshot({ path: path.join(artifacts, 'listing.png'), fullPage: true });
    await page.setViewportSize({ width: 390, height: 844 });
    await page.screenshot({ path: path.join(artifacts, 'listing-narrow.png'), fullPage: true });
    await page.setViewportSize({ width: 1100, height: 760 });
  });

  it('downloads a file with its exact bytes', async () => {
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('link', { name: 'data.bin', exact: true }).click(),
    ]);
    assert.equal(download.suggestedFilename(), 'data.bin');
    const got = fs.readFileSync(await download.path());
    assert.ok(got.equals(binary), `downloaded ${got.length} bytes differ from the file's ${binary.length}`);
  });

  it('uploads a file through the file input', async () => {
    const source = path.join(work, 'upload me.bin');
    const bytes = Buffer.concat([binary, Buffer.from('\r\n--end of part?\r\n'), binary.subarray(0, 999)]);
    fs.writeFileSync(source, bytes);
    await page.locator('#upload_input').setInputFiles(source);
    await page.getByRole('button', { name: 'Upload', exact: true }).click();
    // The page's script sends the form and writes the answer as the new page.
    await page.getByRole('link', { name: 'upload me.bin', exact: true }).waitFor();
    assert.equal(await pathText(), 'C:\\docs\\');
    assert.equal((await page.locator('.msg').innerText()).trim(), '');
    assert.ok((await rowNames()).includes('upload me.bin'));
    const stored = fs.readFileSync(path.join(files, 'docs', 'upload me.bin'));
    assert.ok(stored.equals(bytes), 'the uploaded file differs on disk');
    const row = page.locator('tr', { has: page.getByRole('link', { name: 'upload me.bin', exact: true }) });
    assert.equal((await row.locator('td.c-size').innerText()).trim(), '5.113'); // 4096 + 18 + 999
  });

  it('creates a directory and deletes it again', async () => {
    await page.getByLabel('New directory').fill('made by chromium');
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await page.waitForLoadState();
    assert.ok(fs.statSync(path.join(files, 'docs', 'made by chromium')).isDirectory());
    assert.ok((await rowNames()).includes('made by chromium'));

    const row = page.locator('tr', { has: page.getByRole('link', { name: 'made by chromium', exact: true }) });
    await row.locator('input[type=checkbox]').check();
    await page.getByRole('button', { name: 'Delete ticked entries' }).click();
    await page.waitForLoadState();
    assert.equal(fs.existsSync(path.join(files, 'docs', 'made by chromium')), false);
    const names = await rowNames();
    assert.ok(!names.includes('made by chromium'));
    assert.ok(names.includes('archive') && names.includes('readme.txt'), 'only the ticked entry is deleted');
  });

  it('logs out, and the listing is no longer reachable', async () => {
    await page.getByRole('link', { name: 'Log out' }).click();
    await page.waitForLoadState();
    assert.match(await page.title(), /Log in/);
    await page.goto(`${base}?type=file&actdir=C%3A%5Cdocs%5C`);
    assert.match(await page.title(), /Log in/);
    assert.equal(await page.locator('table.files').count(), 0);
  });
});
