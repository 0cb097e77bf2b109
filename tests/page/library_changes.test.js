// The page over many library changes while its window paints no frames (hidden, or frames that lag): only the
// newest library is held, no work waits for any older one, and shown, the window shows the newest library.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

let ui;
let browser;
let offline;

const CHANGES = 40;
const FOLDERS = 30;
const PER_FOLDER = 100;

before(async () => {
  [ui, browser, offline] = await Promise.all([h.serveUi(), h.launchBrowser(['--js-flags=--expose-gc']), h.closedPortUrl()]);
});

after(async () => {
  await browser.close();
  ui.close();
});

// Version v of a library of `folders` folders of `perFolder` snippets; every name says which version it belongs
// to. Made in the page too, so it stands alone.
function library(v, folders, perFolder) {
  return Array.from({ length: folders }, (_, f) => ({
    id: `f${f}`,
    name: `Ordner ${f} (Fassung ${v})`,
    snippets: Array.from({ length: perFolder }, (_, i) => ({
      id: `s${f}-${i}`,
      name: `Baustein ${f}-${i} (Fassung ${v})`,
      html: `<p>Text ${i}</p>`,
      text: `Text ${i}`,
    })),
    subfolders: [],
  }));
}

// Frames stop: requestAnimationFrame only queues its callback, and the document says it is hidden or visible as
// asked. Counts the callbacks waiting, and the most that ever waited; `show()` makes the document visible and lets
// frames come again, the waiting callbacks first.
function stopFrames(hidden) {
  const queued = new Map();
  let id = 0;
  let most = 0;
  const realFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => {
    queued.set(++id, cb);
    most = Math.max(most, queued.size);
    return id;
  };
  window.cancelAnimationFrame = (n) => queued.delete(n);
  let state = hidden ? 'hidden' : 'visible';
  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => state });
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => state === 'hidden' });
  window.__frames = {
    waiting: () => queued.size,
    most: () => most,
    show() {
      window.requestAnimationFrame = realFrame;
      for (const cb of queued.values()) realFrame(cb);
      queued.clear();
      state = 'visible';
      document.dispatchEvent(new Event('visibilitychange'));
    },
  };
}

const CASES = [
  { name: 'hidden', hidden: true },
  { name: 'hidden, with a search every snippet matches', hidden: true, search: 'baustein' },
  { name: 'shown, with frames that do not come', hidden: false },
  { name: 'hidden, in admin mode', hidden: true, admin: true },
];

for (const c of CASES) {
  test(`many library changes, ${c.name}: only the newest is held, and shown it shows at once`, async () => {
    const page = await h.openPage(browser, ui, { state: { server: offline, token: 'gespeichert', folders: library(0, FOLDERS, PER_FOLDER) } });
    await page.waitForSelector('.shell');
    await page.evaluate(stopFrames, c.hidden);
    if (c.search) await page.fill('#search', c.search);
    if (c.admin) {
      // User mode drew version 0; the changes then arrive while admin mode shows.
      await page.evaluate(() => { S.user.isAdmin = true; renderMain(); });
      await page.click('button:has-text("Verwalten")');
      await page.waitForFunction(() => S.mode === 'admin');
    }

    // The changes arrive as the program sends them, each on its own turn; the test keeps a weak reference to each,
    // and to version 0, which the page started with (the fake program lets go of its own copy).
    await page.evaluate(`window.__library = ${library}`);
    await page.evaluate(([n, folders, perFolder]) => {
      window.__versions = [new WeakRef(S.folders)];
      window.__fake.state.folders = [];
      for (let v = 1; v <= n; v++) {
        const lib = window.__library(v, folders, perFolder);
        window.__versions.push(new WeakRef(lib));
        window.__fake.emit('library', lib);
      }
    }, [CHANGES, FOLDERS, PER_FOLDER]);
    await page.waitForFunction((n) => S.folders[0].name === `Ordner 0 (Fassung ${n})`, CHANGES);
    // Time for whatever the page does after a change without a frame (a frame that lags is waited for 100 ms).
    await page.waitForTimeout(500);

    assert.ok(await page.evaluate(() => window.__frames.most()) <= 2,
      'at most a fill and a take-down wait for a frame at any time');
    assert.ok(await page.evaluate(() => window.__frames.waiting()) <= 2);
    const alive = await page.evaluate(async () => {
      for (let i = 0; i < 3; i++) {
        await new Promise((r) => setTimeout(r, 0));
        gc();
      }
      return window.__versions.flatMap((ref, v) => (ref.deref() ? [v] : []));
    });
    assert.deepEqual(alive, [CHANGES], 'every library but the newest is gone');

    // Shown: the newest library at once, and every row of it once frames come.
    await page.evaluate(() => window.__frames.show());
    if (c.admin) await page.click('button:has-text("Fertig")');
    const want = c.search ? FOLDERS * PER_FOLDER : PER_FOLDER;
    await page.waitForFunction((n) => document.querySelectorAll('.items .item').length === n, want, { timeout: 20000 });
    const titles = await page.locator('.items .item-title').allTextContents();
    assert.ok(titles.every((t) => t.endsWith(`(Fassung ${CHANGES})`)), 'every row is of the newest library');
    assert.equal(await page.locator('.folder-row').count(), FOLDERS);
    assert.equal(await page.locator('.folder-row .f-name').first().textContent(), `Ordner 0 (Fassung ${CHANGES})`);
    assert.deepEqual(page.pageErrors, []);
  });
}
