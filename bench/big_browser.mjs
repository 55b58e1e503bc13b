// A 1 GiB download and a 1 GiB upload the way a person makes them: Debian's
// chromium (playwright-core, headless, no throttling) through a real Apache
// httpd (scripts/serve: event MPM, mod_cgid) on loopback. The download is a
// click on the file's link, saved by the browser; the upload is the file
// manager's form with its progress script, finished when the listing that
// answers it names the file. Both are checked byte for byte. While each runs,
// the program's process is sampled every 50 ms for its peak resident memory
// (VmHWM), and so is the server's CGI handling (the httpd processes).
//
//   QV_PROGRAM=build/admin/qv_admin_light.qvc node bench/big_browser.mjs
// QV_BIG_MIB sets the size (1024). playwright-core comes from tests/e2e/node_modules.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { logIn, startWorld, writeRandomFile } from '../tests/e2e/browser_support.mjs';

const mib = Number(process.env.QV_BIG_MIB || 1024);
const size = mib * 1048576;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The peak VmHWM, in KiB, of the processes whose command is name, sampled
// until stop() is called.
function peakOf(name) {
  let peak = 0;
  let running = true;
  const sample = () => {
    for (const pid of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(pid)) continue;
      try {
        if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== name) continue;
        const m = /VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
        if (m) peak = Math.max(peak, Number(m[1]));
      } catch { /* gone meanwhile */ }
    }
  };
  const loop = (async () => { while (running) { sample(); await sleep(50); } })();
  return async () => { running = false; await loop; return peak; };
}

const cmpFiles = (a, b) => {
  try { execFileSync('cmp', ['-s', a, b]); return true; } catch { return false; }
};

let source;
const world = await startWorld('qv_big_bench.', (files, work) => {
  fs.mkdirSync(path.join(files, 'dl'));
  fs.mkdirSync(path.join(files, 'up'));
  source = path.join(work, 'big.bin');
  writeRandomFile(source, size);
  fs.linkSync(source, path.join(files, 'dl', 'big.bin'));
}, { acceptDownloads: true });
try {
  const { base, page, files, work } = world;
  execFileSync('cat', [source], { stdio: ['ignore', 'ignore', 'inherit'] }); // into the page cache
  await logIn(page, base);
  console.log(`${mib} MiB, load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);

  // ---- download: the link of the listing, saved by the browser ----
  await page.goto(`${base}?type=file&actdir=C%3A%5Cdl%5C`);
  let stopProgram = peakOf('qv_admin_light.');
  let stopServer = peakOf('apache2');
  let start = performance.now();
  const [download] = await Promise.all([
    page.waitForEvent('download', { timeout: 600000 }),
    page.getByRole('link', { name: 'big.bin', exact: true }).click(),
  ]);
  const saved = path.join(work, 'saved.bin');
  await download.saveAs(saved);
  let seconds = (performance.now() - start) / 1000;
  let programPeak = await stopProgram();
  let serverPeak = await stopServer();
  if (fs.statSync(saved).size !== size || !cmpFiles(saved, source)) throw new Error('the download is not the file');
  console.log(`download: ${seconds.toFixed(2)} s, ${(size / seconds / 1e6).toFixed(0)} MB/s; `
    + `peak resident: program ${programPeak} KiB, httpd ${serverPeak} KiB (largest process)`);
  fs.rmSync(saved);

  // ---- upload: the file manager's form, with its progress script ----
  await page.goto(`${base}?type=file&actdir=C%3A%5Cup%5C`);
  await page.locator('#upload_input').setInputFiles(source);
  stopProgram = peakOf('qv_admin_light.');
  stopServer = peakOf('apache2');
  start = performance.now();
  await page.getByRole('button', { name: 'Upload', exact: true }).click();
  await page.getByRole('link', { name: 'big.bin', exact: true }).waitFor({ timeout: 600000 });
  seconds = (performance.now() - start) / 1000;
  programPeak = await stopProgram();
  serverPeak = await stopServer();
  const stored = path.join(files, 'up', 'big.bin');
  if (fs.statSync(stored).size !== size || !cmpFiles(stored, source)) throw new Error('the stored file is not the one sent');
  console.log(`upload: ${seconds.toFixed(2)} s, ${(size / seconds / 1e6).toFixed(0)} MB/s; `
    + `peak resident: program ${programPeak} KiB, httpd ${serverPeak} KiB (largest process)`);
  console.log(`load after: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
} finally {
  await world.close();
}
