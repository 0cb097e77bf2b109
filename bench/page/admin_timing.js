#!/usr/bin/env node
// Times admin mode's library tab in headless Chromium against the reference server, with a generated library of
// 10,000 snippets in 200 folders: drawing the tab, a keystroke in the editor and in the name field (the commit and
// the save run later, on their timers), and the time from the autosave's 700 ms timer firing to the PUT leaving.
// Not part of the test suite.
//
//   SCHNIPSELHORT_DEVSERVER=build/devserver/schnipselhort-devserver node bench/page/admin_timing.js
'use strict';

const path = require('node:path');
const ROOT = path.resolve(__dirname, '..', '..');
const h = require(path.join(ROOT, 'tests', 'page', 'lib', 'harness'));
const { seed, login } = require(path.join(ROOT, 'tests', 'page', 'lib', 'seed'));
const { FILLER, generatedLibrary, median } = require('./lib');

// 40 top-level folders with 4 subfolders each: 200 folders of 50 snippets.
const library = () =>
  generatedLibrary(40, 50, (n) => ({
    name: 'Baustein Nr. ' + n,
    text: Array.from({ length: 30 }, (_, i) => FILLER[(n * 7 + i * 13) % FILLER.length]).join(' '),
  }));

// Five departments, each sharing every fifth folder and a few snippets: badges and share boxes have work to do.
function departments() {
  return Array.from({ length: 5 }, (_, d) => ({
    id: 'd' + d,
    name: 'Abteilung ' + d,
    shares: [
      ...Array.from({ length: 8 }, (_, i) => ({ type: 'folder', id: 'f' + (i * 5 + d) })),
      ...Array.from({ length: 40 }, (_, i) => ({ type: 'snippet', id: 's' + (i * 250 + d + 1) })),
    ],
  }));
}

function report(label, times, budget) {
  const m = median(times);
  const over = budget !== undefined && m > budget;
  console.log(
    `${label.padEnd(44)} median ${m.toFixed(2).padStart(7)} ms  min ${Math.min(...times).toFixed(2).padStart(7)} ms` +
      `  max ${Math.max(...times).toFixed(2).padStart(7)} ms` +
      (budget === undefined ? '' : over ? `  OVER ${budget} ms` : `  (<= ${budget} ms)`),
  );
  return !over;
}

(async () => {
  const data = seed();
  data.library.folders = library();
  data.departments = departments();
  for (const u of data.users) u.departmentIds = [];
  const [ui, browser, api] = await Promise.all([h.serveUi(), h.launchBrowser(), h.startApiServer(data)]);
  let ok = true;
  try {
    const { body } = await login(api.url, 'chef');
    const page = await h.openPage(browser, ui, { state: { server: api.url, token: body.token, platform: 'linux' } });
    await page.waitForSelector('.shell');
    await page.click('.topbar button:text("Verwalten")');
    await page.waitForSelector('.snip-row', { timeout: 60000 });
    const counts = await page.evaluate(() => countItems(lib().folders));
    console.log(`library: ${counts.f} folders, ${counts.s} snippets`);

    // Drawing the tab, with the selection at the start and at the very end of the tree (the look-ups walk it
    // all), including the style and layout it causes.
    for (const [label, folderId, snippetId] of [
      ['draw the tab, first folder and snippet', 'f0', 's1'],
      ['draw the tab, last folder and snippet', 'f39-3', 's10000'],
    ]) {
      const times = await page.evaluate(
        ([f, s]) => {
          S.aSelFolder = f;
          S.aSelSnippet = s;
          const out = [];
          for (let i = 0; i < 23; i++) {
            document.body.getBoundingClientRect();
            const t0 = performance.now();
            renderAdmin();
            void document.body.offsetHeight;
            out.push(performance.now() - t0);
          }
          return out.slice(3);
        },
        [folderId, snippetId],
      );
      ok = report(label, times, 100) && ok;
    }

    // One keystroke: the character goes in, the handlers run, the page is laid out again.
    const keystrokes = await page.evaluate(() => {
      const area = document.querySelector('.editor');
      const name = document.querySelector('.snip-editor input[type="text"]');
      const editor = [];
      const field = [];
      area.focus();
      getSelection().collapse(area, area.childNodes.length);
      for (let i = 0; i < 43; i++) {
        const t0 = performance.now();
        document.execCommand('insertText', false, 'x');
        void document.body.offsetHeight;
        editor.push(performance.now() - t0);
      }
      name.focus();
      for (let i = 0; i < 43; i++) {
        const t0 = performance.now();
        name.value += 'x';
        name.dispatchEvent(new InputEvent('input', { data: 'x', inputType: 'insertText' }));
        void document.body.offsetHeight;
        field.push(performance.now() - t0);
      }
      return { editor: editor.slice(3), field: field.slice(3) };
    });
    ok = report('keystroke in the editor', keystrokes.editor, 16) && ok;
    ok = report('keystroke in the name field', keystrokes.field, 16) && ok;

    // The commit 300 ms after typing, on its own timer: cleaning the content and deriving its text.
    const commits = await page.evaluate(() => {
      const area = document.querySelector('.editor');
      const out = [];
      for (let i = 0; i < 23; i++) {
        area.focus();
        const t0 = performance.now();
        area.blur();
        out.push(performance.now() - t0);
      }
      return out.slice(3);
    });
    report('commit (on its own timer, for reference)', commits);

    // From the 700 ms timer firing to the PUT leaving: the save is wrapped to note when the timer calls it, and
    // the page's fetch to note when the PUT goes out.
    await page.evaluate(() => flushSave());
    const saves = await page.evaluate(async () => {
      const original = saveLibrary;
      const realFetch = window.fetch;
      let fired = 0;
      const out = [];
      window.saveLibrary = function () {
        fired = performance.now();
        return original();
      };
      window.fetch = function (url, init) {
        if (init && init.method === 'PUT') out.push(performance.now() - fired);
        return realFetch.call(this, url, init);
      };
      try {
        for (let i = 0; i < 13; i++) {
          lib().folders[0].snippets[0].name = 'Baustein ' + i;
          changed();
          await new Promise((r) => setTimeout(r, 750));
          await flushSave();
        }
      } finally {
        window.saveLibrary = original;
        window.fetch = realFetch;
      }
      return { times: out.slice(3), state: S.saveState, bytes: JSON.stringify(lib().folders).length };
    });
    console.log(`save body: ${(saves.bytes / 1e6).toFixed(1)} MB of folders; last save state: ${saves.state}`);
    ok = report('700 ms timer firing to the PUT leaving', saves.times, 50) && saves.state === 'saved' && ok;
  } finally {
    await browser.close();
    ui.close();
    api.close();
  }
  process.exitCode = ok ? 0 : 1;
})();
