// A directory of 10,000 entries in a real browser (Debian's chromium through
// a real Apache httpd) is usable while it arrives: the page head, the
// directory line, the action buttons and the table's head row show before
// the last row, and the rows appear while they stream in. The browser's
// download throttling keeps the page arriving over some seconds, however fast
// the server writes it. The times themselves are measured by
// bench/listing_browser.mjs, not here.
//
//   QV_PROGRAM=build/admin/qv_admin_light.qvc node --test tests/e2e/listing_browser.test.mjs
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, followListing, logIn, startWorld } from './browser_support.mjs';

const entries = 10000;

describe('a listing of 10,000 entries, in chromium through Apache', () => {
  let world, base, page;

  before(async () => {
    world = await startWorld('qv_listing_browser.', (files) => {
      fs.mkdirSync(path.join(files, 'many'));
      for (let i = 1; i <= entries; i++) fs.writeFileSync(path.join(files, 'many', `entry-${String(i).padStart(5, '0')}.txt`), '');
    });
    ({ base, page } = world);
    const cdp = await world.context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false, latency: 0, uploadThroughput: -1, downloadThroughput: 1500 * 1000,
    });
    await logIn(page, base);
  });

  after(() => world?.close());

  it('shows the head and the buttons first, then the rows as they arrive', async () => {
    // The head row, the parent row and one row per entry.
    const seen = await followListing(page, `${base}?type=file&actdir=C%3A%5Cmany%5C`, entries + 2);
    assert.ok(seen.head < seen.last, `head at ${seen.head} ms, last row at ${seen.last} ms`);
    assert.ok(seen.rowsAtHead < entries, `the head showed first with ${seen.rowsAtHead} rows already there`);
    assert.ok(seen.buttons !== null && seen.buttons <= seen.head, 'the action buttons show with the head');
    assert.ok(seen.partialFrames >= 2, `only ${seen.partialFrames} frames showed part of the rows`);
    assert.equal(await page.locator('.path').innerText(), 'C:\\many\\');
    assert.equal(await page.locator('table.files tr').count(), entries + 2);
    await page.getByRole('link', { name: 'entry-10000.txt', exact: true }).waitFor();
    await page.screenshot({ path: path.join(artifacts, 'listing-10000-desktop.png') });
  });
});
