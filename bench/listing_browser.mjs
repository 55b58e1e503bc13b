// A listing of 10,000 entries in Debian's chromium through a real Apache
// httpd, as a person sees it arrive: the time from the start of the
// navigation to the first frame showing the table's head row, the action
// buttons, the first entry and the last row. No throttling: the page comes as
// fast as the program writes it (with its pause after every 50th line).
//
//   QV_PROGRAM=build/admin/qv_admin_light.qvc node bench/listing_browser.mjs [RUNS]
// (playwright-core comes from tests/e2e/node_modules: run scripts/setup-deps.)
import fs from 'node:fs';
import path from 'node:path';
import { followListing, logIn, startWorld } from '../tests/e2e/browser_support.mjs';

const entries = Number(process.env.QV_BENCH_ENTRIES || 10000);
const runs = Number(process.argv[2] || 3);

const world = await startWorld('qv_listing_bench.', (files) => {
  fs.mkdirSync(path.join(files, 'many'));
  for (let i = 1; i <= entries; i++) fs.writeFileSync(path.join(files, 'many', `entry-${String(i).padStart(5, '0')}.txt`), '');
});
try {
  const { base, page } = world;
  await logIn(page, base);
  const url = `${base}?type=file&actdir=C%3A%5Cmany%5C`;
  const results = [];
  for (let r = 0; r < runs; r++) {
    // Each run comes from a small page, as a person comes from the drives.
    await page.goto(`${base}?type=file`);
    const seen = await followListing(page, url, entries + 2);
    // When the server's first and last bytes arrived, to tell its pace from the browser's.
    const nav = await page.evaluate(() => {
      const n = performance.getEntriesByType('navigation')[0];
      return { bytes: n.transferSize, firstByte: n.responseStart, lastByte: n.responseEnd };
    });
    results.push({ ...seen, ...nav });
    console.log(`run ${r + 1}: first byte ${nav.firstByte.toFixed(0)} ms, head row ${seen.head.toFixed(0)} ms `
      + `(${seen.rowsAtHead} rows), buttons ${seen.buttons.toFixed(0)} ms, first entry ${seen.first.toFixed(0)} ms, `
      + `last byte ${nav.lastByte.toFixed(0)} ms, last row ${seen.last.toFixed(0)} ms, `
      + `${seen.partialFrames} frames with part of the rows, ${nav.bytes} bytes`);
  }
  const median = (key) => {
    const v = results.map((x) => x[key]).sort((a, b) => a - b);
    return v[Math.floor(v.length / 2)];
  };
  console.log(`median of ${runs}: first byte ${median('firstByte').toFixed(0)} ms, head row ${median('head').toFixed(0)} ms, `
    + `buttons ${median('buttons').toFixed(0)} ms, first entry ${median('first').toFixed(0)} ms, `
    + `last byte ${median('lastByte').toFixed(0)} ms, last row ${median('last').toFixed(0)} ms`);
} finally {
  await world.close();
}
