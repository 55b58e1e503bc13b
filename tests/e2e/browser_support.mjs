// What the browser tests share: the built program, a real Apache httpd serving
// it on a free loopback port (scripts/serve's machinery), and Debian's
// chromium driven by playwright-core with a fresh profile.
//
//   const work = makeWorkDir('qv_x_browser.');
//   const base = startServer(dep, files);              // drive C is files
//   const { context, page } = await launchBrowser(path.join(work, 'profile'));
//   ...; await context.close(); stopServer(dep);
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const serve = path.join(root, 'scripts/serve');
export const artifacts = path.join(here, 'artifacts');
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

export function stopServer(dep) {
  if (!dep) return;
  try { execFileSync('bash', [serve, 'stop', '--dir', dep], { stdio: 'pipe' }); } catch { /* not started */ }
}

// A fresh profile each run; nothing reaches out of the machine. options are
// added to the launch options (acceptDownloads, for one).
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
