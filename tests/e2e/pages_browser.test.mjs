// The pages behind the menu in a real browser: Debian's chromium, driven by
// playwright-core, against the program served by a real Apache httpd
// (scripts/serve on a free loopback port). After the login every page is
// opened from the menu and kept as a screenshot in the artifacts directory
// (pages-*.png); the server manager's confirmation is followed through; every
// page's submit shows the light edition's message; and neither the data tree
// nor the drive's files change on the way.
//
//   QV_PROGRAM=build/admin/qv_admin_light.qvc node --test tests/e2e/pages_browser.test.mjs
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, launchBrowser, makeWorkDir, seenTexts, startServer, stopServer } from './browser_support.mjs';

const message18 = 'This function is deactivated in the light version.';

// path relative to dir -> digest of the content ('dir' for directories),
// leaving out what the program may write: sessions, its log and uploads.
function snapshot(dir) {
  const out = {};
  const walk = (sub) => {
    for (const e of fs.readdirSync(path.join(dir, sub), { withFileTypes: true })) {
      const rel = path.join(sub, e.name);
      if (rel === path.join('qv_admin_light', 'sessions') || rel === 'log' || rel === 'Temp') continue;
      if (e.isDirectory()) {
        out[rel] = 'dir';
        walk(rel);
      } else {
        out[rel] = crypto.createHash('sha256').update(fs.readFileSync(path.join(dir, rel))).digest('hex');
      }
    }
  };
  walk('');
  return out;
}

describe('the pages behind the menu, in chromium through Apache', () => {
  let work, files, dep, www, base, context, page, sleeper, treeBefore, filesBefore;

  before(async () => {
    work = makeWorkDir('qv_pages_browser.');
    files = path.join(work, 'files');
    dep = path.join(work, 'dep');
    fs.mkdirSync(path.join(files, 'windows', 'temp'), { recursive: true });
    fs.writeFileSync(path.join(files, 'windows', 'temp', 'keep.txt'), 'left alone\r\n');
    base = startServer(dep, files);
    www = path.join(dep, 'www');
    treeBefore = snapshot(www);
    filesBefore = snapshot(files);

    // A process of our own for the process list; stopping it must not work.
    sleeper = spawn('sleep', ['600'], { stdio: 'ignore' });

    ({ context, page } = await launchBrowser(path.join(work, 'profile')));
  });

  after(async () => {
    if (sleeper) sleeper.kill();
    if (context) await context.close();
    stopServer(dep);
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  const message = async () => (await page.locator('.msg').innerText()).trim();
  const shot = (name) => page.screenshot({ path: path.join(artifacts, `pages-${name}.png`), fullPage: true });
  const openFromMenu = async (link, title) => {
    await page.locator('nav.menu').getByRole('link', { name: link, exact: true }).click();
    await page.waitForLoadState();
    assert.match(await page.title(), title);
    assert.equal(await message(), '');
  };
  const submit = async (button) => {
    await page.getByRole('button', { name: button, exact: true }).click();
    await page.waitForLoadState();
  };

  it('logs in as the administrator', async () => {
    await page.goto(base);
    await page.getByLabel('User name').fill('admin');
    await page.getByLabel('Password').fill('quill');
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.waitForURL(/qv_admin_light\.qvc/);
    assert.match(await page.title(), /Files/);
  });

  it('process manager: lists our process, and neither stopping nor starting runs', async () => {
    await openFromMenu('Processes', /Processes/);
    const hex = sleeper.pid.toString(16).toUpperCase().padStart(4, '0');
    const row = page.locator('tr', { has: page.locator('td', { hasText: new RegExp(`^\\s*${hex}\\s*$`) }) });
    assert.equal(await row.count(), 1, `no row for process ${hex}`);
    assert.equal((await row.locator('td').first().innerText()).trim(), 'sleep');
    await shot('processes');

    await row.locator('input[type=radio]').check();
    await submit('Stop the selected process');
    assert.match(await message(), new RegExp(message18));
    assert.equal(sleeper.exitCode, null, 'the process still runs');
    assert.doesNotThrow(() => process.kill(sleeper.pid, 0));

    await page.locator('#start_app_path').fill('/bin/touch /tmp/qv_pages_browser_started');
    await submit('Start');
    assert.match(await message(), new RegExp(message18));
    assert.equal(fs.existsSync('/tmp/qv_pages_browser_started'), false);
  });

  it('server manager: the confirmation round trip ends in the message, for both commands', async () => {
    await openFromMenu('Server', /Server/);
    await shot('server');
    for (const [button, command] of [['Restart the web server', 'restart_apache'],
      ['Restart the computer', 'restart_computer']]) {
      await submit(button);
      assert.equal(await page.locator('h1').innerText(), 'Please confirm');
      assert.equal(await page.locator('p code').first().innerText(), command);
      assert.equal(await page.locator('input[name=command]').inputValue(), command);
      if (command === 'restart_apache') await shot('server-confirm');
      await submit('Yes, run it');
      assert.equal(await page.locator('h1').innerText(), 'Server');
      assert.match(await message(), new RegExp(message18));
    }
    // The server is still there to answer.
    await openFromMenu('Server', /Server/);
  });

  it('user manager: the accounts with their groups, and saving shows the message', async () => {
    await openFromMenu('Users', /Users/);
    const names = (await seenTexts(page.locator('table.users td.c-name:not([role=columnheader])')))
      .filter((t) => t);
    assert.deepEqual(names.sort(), ['admin', 'webmaster']);
    assert.equal(await page.locator('select[name="webmaster.group"]').inputValue(), 'webmasters');
    assert.equal(await page.locator('select[name="admin.group"]').inputValue(), 'admin');
    await shot('users');

    await page.locator('select[name="webmaster.group"]').selectOption('guests');
    await page.locator('input[name="webmaster.delete"]').check();
    await page.locator('input[name=".username"]').fill('eve');
    await submit('Save changes');
    assert.match(await message(), new RegExp(message18));
    assert.equal(await page.locator('select[name="webmaster.group"]').inputValue(), 'webmasters');
  });

  it('group manager: the groups, the access rules of one, and saving on both shows the message', async () => {
    await openFromMenu('Groups', /Groups/);
    assert.equal(await page.locator('select[name="webmasters.process"]').inputValue(), 'allow');
    assert.equal(await page.locator('select[name="webmasters.server"]').inputValue(), 'deny');
    await shot('groups');
    await submit('Save changes');
    assert.match(await message(), new RegExp(message18));

    await page.locator('button[name="webmasters.access"]').click();
    await page.waitForLoadState();
    assert.match(await page.title(), /Access rules/);
    assert.equal(await page.locator('h1 .mono').innerText(), 'webmasters');
    const paths = await seenTexts(page.locator('table.access td.c-name:not([role=columnheader])'));
    assert.deepEqual(paths, ['C:\\inetpub\\wwwroot\\', 'C:\\inetpub\\logs\\', 'C:\\inetpub\\wwwroot\\private\\', '']);
    assert.equal(await page.locator('select[name="1.rootdir.access"]').inputValue(), 'read');
    await shot('group-access');

    // The hidden field keeps the group across the submit.
    await page.locator('select[name="0.rootdir.access"]').selectOption('hide');
    await submit('Save changes');
    assert.match(await message(), new RegExp(message18));
    assert.equal(await page.locator('h1 .mono').innerText(), 'webmasters');
    assert.equal(await page.locator('select[name="0.rootdir.access"]').inputValue(), 'write');
    await page.getByRole('link', { name: 'Back to the groups' }).click();
    await page.waitForLoadState();
    assert.match(await page.title(), /Groups/);
  });

  it('shortcuts: the account\'s shortcut, and saving shows the message', async () => {
    await openFromMenu('Shortcuts', /Shortcuts/);
    const cells = (await page.locator('table.shortcuts tr').nth(1).locator('td').allInnerTexts()).map((t) => t.trim());
    assert.deepEqual(cells.slice(0, 3), ['View dir', 'C:\\windows\\temp\\', 'Windows Temp-dir']);
    await shot('shortcuts');
    await page.locator('select[name=newaction]').selectOption('killprocess');
    await page.locator('input[name=newname]').fill('stop it');
    await submit('Save shortcuts');
    assert.match(await message(), new RegExp(message18));
    assert.equal(await page.locator('table.shortcuts tr').count(), 3);
  });

  it('password change: the form, and changing shows the message', async () => {
    await openFromMenu('Password', /Password/);
    await shot('password');
    await page.getByLabel('Current password').fill('quill');
    await page.locator('#newpassword').fill('other');
    await page.getByLabel('New password again').fill('other');
    await submit('Change password');
    assert.match(await message(), new RegExp(message18));
  });

  it('the old password still logs in, and no file of the data tree or the drive changed', async () => {
    await page.locator('nav.menu').getByRole('link', { name: 'Log out' }).click();
    await page.waitForLoadState();
    await page.getByLabel('User name').fill('admin');
    await page.getByLabel('Password').fill('quill');
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.waitForLoadState();
    assert.match(await page.title(), /Files/);
    assert.deepEqual(snapshot(www), treeBefore);
    assert.deepEqual(snapshot(files), filesBefore);
  });
});
