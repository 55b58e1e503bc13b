// A person without a mouse, in a real browser (Debian's chromium through a
// real Apache httpd): from the login through opening a directory,
// downloading, uploading, creating and deleting a directory to the logout,
// with the Tab, Enter and Space keys only; every element that takes the
// focus on the way shows it with a visible ring.
//
//   QV_PROGRAM=build/admin/qv_admin_light.qvc node --test tests/e2e/keyboard_browser.test.mjs
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startWorld } from './browser_support.mjs';

// What the focused element is, and whether its focus can be seen.
function focusState() {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const cs = getComputedStyle(el);
  const box = el.getBoundingClientRect();
  const ring = (cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) >= 2) || cs.boxShadow !== 'none';
  const row = el.closest('tr');
  return {
    tag: el.tagName.toLowerCase(),
    type: el.getAttribute('type') || '',
    id: el.id,
    name: el.getAttribute('name') || '',
    text: (el.innerText || el.value || '').trim(),
    row: row ? row.innerText.replace(/\s+/g, ' ').trim() : '',
    visible: ring && box.width > 0 && box.height > 0,
  };
}

describe('the keyboard-only path, in chromium through Apache', () => {
  let world, work, files, base, page;
  const unseen = new Set(); // focused elements without a visible focus

  before(async () => {
    world = await startWorld('qv_keyboard_browser.', (drive) => {
      fs.mkdirSync(path.join(drive, 'docs'));
      fs.writeFileSync(path.join(drive, 'docs', 'readme.txt'), 'Read by keyboard.\r\n');
    }, { acceptDownloads: true });
    ({ work, files, base, page } = world);
  });

  after(() => world?.close());

  // Presses Tab (or Shift+Tab) until the focused element matches; every stop
  // on the way is checked for a visible focus.
  const focus = async (what, match, { back = false } = {}) => {
    for (let i = 0; i < 120; i++) {
      await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
      const state = await page.evaluate(focusState);
      if (!state) continue;
      if (!state.visible) unseen.add(`${state.tag} ${state.type} ${state.id || state.name} "${state.text}"`.trim());
      if (Object.entries(match).every(([k, v]) => (v instanceof RegExp ? v.test(state[k]) : state[k] === v))) return;
    }
    assert.fail(`Tab never reached ${what}`);
  };
  const press = async (key) => {
    await Promise.all([page.waitForNavigation(), page.keyboard.press(key)]);
  };
  const pathText = () => page.locator('.path').innerText();

  it('logs in', async () => {
    await page.goto(base);
    await focus('the user name', { id: 'username' });
    await page.keyboard.type('admin');
    await page.keyboard.press('Tab');
    await page.keyboard.type('quill');
    await press('Enter');
    assert.match(await page.title(), /Files/);
  });

  it('opens a directory', async () => {
    await focus('the drive', { tag: 'a', text: 'C:\\' });
    await press('Enter');
    assert.equal(await pathText(), 'C:\\');
    await focus('the directory', { tag: 'a', text: 'docs' });
    await press('Enter');
    assert.equal(await pathText(), 'C:\\docs\\');
  });

  it('downloads a file', async () => {
    await focus('the file', { tag: 'a', text: 'readme.txt' });
    const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
    assert.equal(fs.readFileSync(await download.path(), 'utf8'), 'Read by keyboard.\r\n');
  });

  it('uploads a file', async () => {
    const source = path.join(work, 'typed.txt');
    fs.writeFileSync(source, 'Sent by keyboard.\r\n');
    await focus('the file field', { id: 'upload_input' });
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Space')]);
    await chooser.setFiles(source);
    await focus('the upload button', { tag: 'button', text: 'Upload' });
    await page.keyboard.press('Enter');
    // The script sends it and writes the answer as the new page.
    await page.getByRole('link', { name: 'typed.txt', exact: true }).waitFor();
    assert.equal(fs.readFileSync(path.join(files, 'docs', 'typed.txt'), 'utf8'), 'Sent by keyboard.\r\n');
  });

  it('creates a directory and deletes it', async () => {
    await page.keyboard.press('Shift+Tab'); // the focus starts over on the new page
    await focus('the new directory field', { id: 'dir_input' });
    await page.keyboard.type('made by keys');
    await focus('the create button', { tag: 'button', text: 'Create' });
    await press('Enter');
    assert.ok(fs.statSync(path.join(files, 'docs', 'made by keys')).isDirectory());

    await focus('the directory\'s delete box', { type: 'checkbox', row: /^made by keys Dir/ });
    await page.keyboard.press('Space');
    await focus('the delete button', { tag: 'button', text: 'Delete ticked entries' }, { back: true });
    await press('Enter');
    assert.equal(fs.existsSync(path.join(files, 'docs', 'made by keys')), false);
    assert.ok(fs.existsSync(path.join(files, 'docs', 'typed.txt')), 'only the ticked entry goes');
  });

  it('logs out', async () => {
    await focus('the log-out link', { tag: 'a', text: 'Log out' }, { back: true });
    await press('Enter');
    assert.match(await page.title(), /Log in/);
  });

  it('showed the focus on every element it reached', () => {
    assert.deepEqual([...unseen], []);
  });
});
