// Uploads of 100 MB in a real browser (Debian's chromium through a real
// Apache httpd): with the page's script the progress bar moves while the
// file is sent and the answer replaces the page; the file arrives byte for
// byte; cancelling leaves neither the file nor a temporary file behind; and
// with JavaScript off the plain form still uploads.
//
//   QV_PROGRAM=build/admin/qv_admin_light.qvc node --test tests/e2e/upload_browser.test.mjs
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { artifacts, launchBrowser, logIn, startWorld, writeRandomFile } from './browser_support.mjs';

const size = 100 * 1000 * 1000;
// Loopback sends 100 MB faster than a person could watch; the browser's own
// network throttling makes the transfer last a few seconds, as on a real line.
const throttle = 40 * 1000 * 1000; // bytes per second

const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// Whether a copy of the deployed program still runs (a request in progress).
function programRunning(programPath) {
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) === programPath) return true;
    } catch { /* gone, or not ours to read */ }
  }
  return false;
}

describe('uploads of 100 MB in chromium through Apache', () => {
  let world, work, files, dep, temp, base, source, sourceDigest, page;

  before(async () => {
    world = await startWorld('qv_upload_browser.', (drive, dir) => {
      fs.mkdirSync(path.join(drive, 'up'));
      // Random bytes, so that any recoding, loss or shift shows in the digest.
      source = path.join(dir, 'big.bin');
      writeRandomFile(source, size);
    });
    ({ work, files, dep, base, page } = world);
    temp = path.join(dep, 'www', 'Temp');
    sourceDigest = digest(source);
    const cdp = await world.context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: throttle,
    });
    await logIn(page, base);
  });

  after(() => world?.close());

  const openUp = () => page.goto(`${base}?type=file&actdir=C%3A%5Cup%5C`);
  // Picks the file under a name of its own (a link beside the source).
  const choose = async (name) => {
    const file = path.join(work, name);
    fs.rmSync(file, { force: true });
    fs.linkSync(source, file);
    await page.locator('#upload_input').setInputFiles(file);
  };
  const bar = () => page.evaluate(() => {
    const box = document.getElementById('upload_progress');
    const progress = document.getElementById('upload_bar');
    return box && !box.hidden ? { value: progress.value, max: progress.max } : null;
  });

  it('shows the bar moving while 100 MB are sent, and the file arrives byte for byte', async () => {
    await openUp();
    await choose('arrives.bin');
    await page.getByRole('button', { name: 'Upload', exact: true }).click();

    // The bar's value, read while the upload runs.
    const seen = [];
    let figures = '';
    for (let state = await bar(); state; state = await bar()) {
      if (state.value > 0 && state.value < state.max) {
        seen.push(state.value);
        figures = await page.locator('#upload_figures').innerText();
        if (seen.length === 5) await page.screenshot({ path: path.join(artifacts, 'upload-progress-desktop.png') });
      }
      await sleep(100);
    }
    const moving = [...new Set(seen)];
    assert.ok(moving.length >= 2, `the bar showed ${moving.length} values while the upload ran`);
    assert.ok(moving.every((v, i) => i === 0 || v > moving[i - 1]), `the bar went back: ${moving.join(', ')}`);
    assert.match(figures, /^[\d.]+ [kMG]?B of 100\.0 MB sent, [\d.]+ [kMG]?B\/s, (about \d+ (s|min) left|all sent)$/);

    // The answer of the POST is the listing, which now holds the file.
    await page.getByRole('link', { name: 'arrives.bin', exact: true }).waitFor({ timeout: 120000 });
    assert.equal((await page.locator('.msg').innerText()).trim(), '');
    assert.equal(await page.locator('.path').innerText(), 'C:\\up\\');
    const stored = path.join(files, 'up', 'arrives.bin');
    assert.equal(fs.statSync(stored).size, size);
    assert.equal(digest(stored), sourceDigest, 'the stored file differs from the one sent');
    // The new page has its script again: the next upload shows progress too.
    assert.equal(await page.locator('#upload_progress').isHidden(), true);
    assert.equal(await page.evaluate(() => document.querySelectorAll('script[src$="qv_admin.js"]').length), 1);
  });

  it('cancel stops the upload and leaves no file', async () => {
    await openUp();
    await choose('cancelled.bin');
    await page.getByRole('button', { name: 'Upload', exact: true }).click();
    let state = await bar();
    while (state && state.value < state.max / 10) {
      await sleep(50);
      state = await bar();
    }
    assert.ok(state && state.value < state.max, 'the upload ended before it could be cancelled');
    await page.getByRole('button', { name: 'Cancel upload' }).click();
    assert.equal((await page.locator('#upload_status').innerText()).trim(), 'Upload cancelled.');
    assert.equal(await page.locator('#upload_progress').isHidden(), true);
    assert.equal(await page.locator('#upload_input').isEnabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Upload', exact: true }).isEnabled(), true);

    // Whatever the server received never becomes the file.
    const target = path.join(files, 'up', 'cancelled.bin');
    assert.equal(fs.existsSync(target), false);
    await openUp();
    assert.equal(await page.getByRole('link', { name: 'cancelled.bin', exact: true }).count(), 0);
  });

  it('cancel leaves no temporary file behind', async () => {
    // The program's run for the cancelled request ends, one way or another
    // (end of its input, Apache ending it, or its own watchdog after 30 s).
    const program = path.join(dep, 'www', 'qv_admin_light.qvc');
    const deadline = Date.now() + 45000;
    while (Date.now() < deadline && programRunning(program)) await sleep(250);
    assert.equal(programRunning(program), false, 'the cancelled request still runs');
    // Apache ends the program with a termination signal, whose handler
    // removes the request's temporary files.
    assert.deepEqual(fs.readdirSync(temp), [], 'temporary files left behind');
    assert.equal(fs.existsSync(path.join(files, 'up', 'cancelled.bin')), false);
  });

  it('without JavaScript the plain form uploads 100 MB as well', async () => {
    const plain = await launchBrowser(path.join(work, 'profile-plain'), { javaScriptEnabled: false });
    try {
      const p = plain.page;
      await logIn(p, base);
      await p.goto(`${base}?type=file&actdir=C%3A%5Cup%5C`);
      const file = path.join(work, 'plain.bin');
      fs.linkSync(source, file);
      await p.locator('#upload_input').setInputFiles(file);
      assert.equal(await p.locator('#upload_progress').isHidden(), true);
      await p.getByRole('button', { name: 'Upload', exact: true }).click();
      await p.getByRole('link', { name: 'plain.bin', exact: true }).waitFor({ timeout: 120000 });
      assert.equal((await p.locator('.msg').innerText()).trim(), '');
      assert.equal(digest(path.join(files, 'up', 'plain.bin')), sourceDigest);
    } finally {
      await plain.context.close();
    }
  });
});
