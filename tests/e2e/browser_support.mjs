// What the browser tests share: the built program, a real Apache httpd serving
// it on a free loopback port (scripts/serve's machinery), and Debian's
// chromium driven by playwright-core with a fresh profile; screenshots go to
// the build directory (QV_ARTIFACTS, else build/e2e-artifacts).
//
//   const work = makeWorkDir('qv_x_browser.');
//   const base = startServer(dep, files);              // drive C is files
//   const { context, page } = await launchBrowser(path.join(work, 'profile'));
//   ...; await context.close(); stopServer(dep);
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const serve = path.join(root, 'scripts/serve');
export const artifacts = path.resolve(process.env.QV_ARTIFACTS || path.join(root, 'build/e2e-artifacts'));
const program = path.resolve(process.env.QV_PROGRAM || path.join(root, 'build/admin/qv_admin_light.qvc'));
const browserPath = process.env.QV_CHROMIUM || '/usr/bin/chromium';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  throw new Error('playwright-core is not installed: run scripts/setup-deps (npm ci in tests/e2e)');
}

// A temporary directory the server's user can enter.
export function makeWorkDir(prefix) {
  assert.ok(fs.existsSync(program), `the program ${program} is not built`);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  fs.chmodSync(work, 0o755);
  return work;
}

// Deploys the program into dep and starts the server with drive C at files;
// returns the program's URL.
export function startServer(dep, files) {
  execFileSync('bash', [serve, 'start', '--no-deps', '--no-build', '--dir', dep, '--port', 'auto',
    '--program', program], { env: { ...process.env, QV_ADMIN_DRIVES: `C=${files}` }, stdio: 'pipe' });
  const port = fs.readFileSync(path.join(dep, 'port'), 'utf8').trim();
  return `http://127.0.0.1:${port}/qv_admin_light.qvc`;
}

// A test's world in one step: a work directory whose files/ the caller fills
// (fill(files, work)) and which is then handed to the server's user, the
// server with drive C at files/, and the browser with a fresh profile.
// close() ends them all and removes the work directory.
export async function startWorld(prefix, fill, browserOptions = {}) {
  const work = makeWorkDir(prefix);
  const files = path.join(work, 'files');
  const dep = path.join(work, 'dep');
  let context;
  const close = async () => {
    if (context) await context.close();
    stopServer(dep);
    fs.rmSync(work, { recursive: true, force: true });
  };
  try {
    fs.mkdirSync(files);
    fill(files, work);
    // As root the server runs as www-data, which must be able to write the tree.
    if (process.getuid && process.getuid() === 0) execFileSync('chown', ['-R', 'www-data:www-data', files]);
    const base = startServer(dep, files);
    const browser = await launchBrowser(path.join(work, 'profile'), browserOptions);
    context = browser.context;
    return { work, files, dep, base, context, page: browser.page, close };
  } catch (e) {
    await close();
    throw e;
  }
}

export function stopServer(dep) {
  if (!dep) return;
  try { execFileSync('bash', [serve, 'stop', '--dir', dep], { stdio: 'pipe' }); } catch { /* not started */ }
}

// A fresh profile each run; nothing reaches out of the machine. options are
// added to the launch options (acceptDownloads, javaScriptEnabled, ...).
export async function launchBrowser(profile, options = {}) {
  fs.mkdirSync(artifacts, { recursive: true });
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: browserPath,
    headless: true,
    viewport: { width: 1100, height: 760 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    ...options,
  });
  const page = context.pages()[0] || await context.newPage();
  return { context, page };
}

// A file of size random bytes, so that any recoding, loss or shift of it shows.
export function writeRandomFile(file, size) {
  const fd = fs.openSync(file, 'w');
  const chunk = Buffer.alloc(1 << 20);
  for (let left = size; left > 0; left -= chunk.length) {
    crypto.randomFillSync(chunk);
    fs.writeSync(fd, chunk, 0, Math.min(chunk.length, left));
  }
  fs.closeSync(fd);
}

// The desktop and the phone width the pages are checked at.
export const desktop = { width: 1100, height: 760 };
export const phone = { width: 390, height: 844 };

export async function logIn(page, base) {
  await page.goto(base);
  await page.getByLabel('User name').fill('admin');
  await page.getByLabel('Password').fill('quill');
  await page.getByRole('button', { name: 'Log in' }).click();
  await page.waitForURL(/qv_admin_light\.qvc/);
}

// A screenshot of the whole page at both widths: NAME-desktop.png, NAME-phone.png.
export async function screenshots(page, name) {
  const before = page.viewportSize();
  for (const [label, size] of [['desktop', desktop], ['phone', phone]]) {
    await page.setViewportSize(size);
    await page.screenshot({ path: path.join(artifacts, `${name}-${label}.png`), fullPage: true });
  }
  await page.setViewportSize(before);
}

// axe-core's default rules on the page as it stands; the findings of impact
// serious or critical, each as one readable line (rule, impact, element, help).
const axeSource = fs.readFileSync(path.join(here, 'node_modules/axe-core/axe.min.js'), 'utf8');
export async function seriousFindings(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: axeSource });
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  const lines = [];
  for (const v of result.violations) {
    if (v.impact !== 'serious' && v.impact !== 'critical') continue;
    for (const n of v.nodes) lines.push(`${v.id} (${v.impact}) ${n.target.join(' ')}: ${v.help} -- ${n.html.slice(0, 160)}`);
  }
  return lines;
}

// How far the page itself is wider than the window (0 when it fits).
export function pageOverflow(page) {
  return page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
}

// Controls that Chromium's accessibility tree gives no name: axe-core counts
// any label around a control, while the browser names only the first control
// inside a label.
export async function unnamedControls(page) {
  const tree = await page.locator('body').ariaSnapshot();
  return tree.split('\n').filter((line) =>
    /^\s*- (checkbox|radio|combobox|textbox|button|link|progressbar|spinbutton)( \[[^\]]*\])*:?$/.test(line))
    .map((line) => `unnamed control: ${line.trim()}`);
}

// Opens a listing and follows it frame by frame while it arrives: the time
// (ms from the start of the navigation) of the first frame that shows the
// table's head row, the action buttons, the first entry, and all `rows` rows
// of the table (head row included); `partialFrames` counts the frames that
// showed some but not all of the rows. `rows` is fixed per page by its first
// listing.
const followed = new WeakSet();
export async function followListing(page, url, rows) {
  if (!followed.has(page)) await followFrames(page, rows);
  followed.add(page);
  await page.goto(url, { waitUntil: 'load', timeout: 180000 });
  await page.waitForFunction(() => window.qvListing && window.qvListing.last !== null, null, { timeout: 30000 });
  return page.evaluate(() => window.qvListing);
}

function followFrames(page, rows) {
  return page.addInitScript((expected) => {
    const seen = { head: null, buttons: null, first: null, last: null, rowsAtHead: null, partialFrames: 0 };
    window.qvListing = seen;
    const frame = () => {
      const table = document.querySelector('table.files');
      const n = table ? table.rows.length : 0;
      const now = performance.now();
      if (n >= 1 && seen.head === null) { seen.head = now; seen.rowsAtHead = n; }
      if (seen.buttons === null && document.querySelector('button[name="delete"]')) seen.buttons = now;
      if (n >= 2 && seen.first === null) seen.first = now;
      if (n > 1 && n < expected) seen.partialFrames += 1;
      if (n >= expected) { seen.last = now; return; }
      // Pages without a listing are not followed past their load.
      if (!table && document.readyState === 'complete') return;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, rows);
}

// The texts of the cells as they are seen: without the screen-reader texts
// that name the controls of a cell.
export function seenTexts(cells) {
  return cells.evaluateAll((list) => list.map((cell) => {
    const copy = cell.cloneNode(true);
    for (const hidden of copy.querySelectorAll('.vh')) hidden.remove();
    return copy.textContent.trim();
  }));
}
