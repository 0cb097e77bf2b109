#!/usr/bin/env node
// Times the search of user mode: one keystroke in the search box, with a generated library of 10,000 snippets,
// in headless Chromium. Not part of the test suite. Per keystroke (median of several, longest task: the worst):
//   handler+layout  the input handler plus the style and layout it causes, forced at once
//   first paint     from the keystroke to the end of the frame that paints its first rows (main thread: handler,
//                   style, layout and paint; the keystroke arrives at the start of a frame)
//   all rows        from the keystroke until the last row of the hits is in the list
//   longest frame   the longest stretch the main thread was busy from the keystroke until every row is in: the
//                   longest task or animation frame (tasks with the rendering they lead to) that ends after the
//                   keystroke; the browser reports only those over 50 ms, so "-" means none was longer
// Before each keystroke the box holds the text typed so far and all its rows are in, as when a user pauses.
// Targets: first paint <= 16 ms at every hit count up to 10,000, and nothing busy for over 50 ms.
//
//   node bench/page/search_timing.js            (playwright-core comes from tests/page/node_modules)
'use strict';

const path = require('node:path');
const ROOT = path.resolve(__dirname, '..', '..');
const h = require(path.join(ROOT, 'tests', 'page', 'lib', 'harness'));
const { FILLER, generatedLibrary, median } = require('./lib');

const WORDS = ('Anfrage Angebot Rechnung Mahnung Rückruf Termin Bestätigung Lieferung Rücksendung Kündigung ' +
  'Vertrag Zahlung Gutschrift Reklamation Beschwerde Auskunft Urlaub Vertretung Bewerbung Einladung ' +
  'Erinnerung Absage Zusage Preis Rabatt Konto Adresse Datenschutz Formular Unterlagen').split(' ');

// 100 folders (20 top-level, each with 4 subfolders) of 100 snippets: 10,000 snippets.
function library() {
  let seed = 7;
  // mulberry32: small, fast and evenly spread
  const rnd = (k) => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return (((t ^ (t >>> 14)) >>> 0) % k);
  };
  return generatedLibrary(20, 100, (n) => ({
    name: `${WORDS[rnd(WORDS.length)]} ${WORDS[rnd(WORDS.length)]} Nr. ${n}`,
    text: Array.from({ length: 30 }, () => FILLER[rnd(FILLER.length)]).join(' '),
  }));
}

// Watches the page: the time of the last change in the view and every long task and animation frame.
function installProbes() {
  window.__bench = { last: 0, tasks: [] };
  new MutationObserver(() => (window.__bench.last = performance.now())).observe(document.getElementById('app'), {
    childList: true,
    subtree: true,
  });
  const observer = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__bench.tasks.push([e.startTime, e.duration]);
  });
  for (const type of ['longtask', 'long-animation-frame']) observer.observe({ type });
}

// One keystroke after `before` has been typed and drawn in full. `mode` "layout" forces style and layout right
// after the handler; "paint" types at the start of a frame and waits until that frame is painted.
function keystroke(page, before, key, mode) {
  return page.evaluate(
    async ([start, ch, how]) => {
      const B = window.__bench;
      const box = document.getElementById('search');
      // Every row of the text in the box is in (counted by the search's own rule), and nothing has changed since.
      const expected = () => {
        const q = box.value.trim().toLowerCase();
        const flat = flatten(S.folders);
        if (!q) {
          const f = flat.find((e) => e.folder.id === S.selFolder).folder;
          return f.subfolders.length + f.snippets.length;
        }
        let n = 0;
        for (const e of flat) for (const s of e.folder.snippets) if (s.name.toLowerCase().includes(q) || s.text.toLowerCase().includes(q)) n++;
        return n;
      };
      const quiet = async () => {
        const want = expected();
        for (;;) {
          await new Promise((resolve) => setTimeout(resolve, 20));
          if (document.querySelectorAll('.items .item').length === want && performance.now() - B.last > 100) return;
        }
      };
      box.value = start;
      box.dispatchEvent(new InputEvent('input'));
      await quiet();
      const type = () => {
        box.value = start + ch;
        box.dispatchEvent(new InputEvent('input', { data: ch, inputType: 'insertText' }));
      };
      let t0;
      let first;
      if (how === 'layout') {
        t0 = performance.now();
        type();
        document.getElementById('body').getBoundingClientRect();
        void document.body.offsetHeight;
        first = performance.now() - t0;
      } else {
        first = await new Promise((resolve) =>
          requestAnimationFrame(() => {
            t0 = performance.now();
            type();
            // Runs once this frame's style, layout and paint are done.
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve(performance.now() - t0);
            channel.port2.postMessage(null);
          }),
        );
      }
      await quiet();
      // A task or frame counts when it ends after the keystroke: the frame that handles it began before.
      const longest = Math.max(0, ...B.tasks.filter(([at, d]) => at + d > t0).map(([, d]) => d));
      return { first, all: Math.max(first, B.last - t0), longest, hits: document.querySelectorAll('.items .item').length };
    },
    [before, key, mode],
  );
}

const ms = (x) => `${x.toFixed(1).padStart(6)} ms`;

(async () => {
  const [ui, browser, offline] = await Promise.all([h.serveUi(), h.launchBrowser(), h.closedPortUrl()]);
  const page = await h.openPage(browser, ui, { state: { server: offline, token: 't', folders: library() } });
  await page.waitForSelector('.shell');
  await page.evaluate(installProbes);
  // The snippet numbers in the names make the hit counts exact: "nr. 4711" finds one snippet, "nr. 123" eleven
  // (123, 1230-1239), "nr. 12" 111; a word of the names finds several hundred, a single letter all. The last
  // keystroke narrows a list of every snippet.
  const scenarios = [
    ['no hit', 'xyz', 'q'],
    ['one hit', 'nr. 471', '1'],
    ['11 hits', 'nr. 12', '3'],
    ['111 hits', 'nr. 1', '2'],
    ['a name word', 'mahnun', 'g'],
    ['every snippet', '', 'e'],
    ['from every one', 'e', 'r'],
  ];
  const RUNS = 9;
  let failed = false;
  // Cards and folder rows outside the visible area are laid out only when they scroll into view; the second
  // pass lays out every one of them at once, an upper bound.
  for (const pass of ['as shipped', 'every row laid out']) {
    console.log(`-- ${pass}`);
    console.log(`${''.padEnd(15)}${'query'.padEnd(11)}${'hits'.padStart(6)}  handler+layout  first paint    all rows  longest frame`);
    if (pass !== 'as shipped') {
      await page.addStyleTag({ content: '.folders > .folder-row, .items > .item, .items > .item-group { content-visibility: visible !important; }' });
    }
    for (const [label, before, key] of scenarios) {
      await keystroke(page, before, key, 'paint'); // warm-up
      const layout = [];
      const paint = [];
      let hits = 0;
      for (let i = 0; i < RUNS; i++) {
        layout.push(await keystroke(page, before, key, 'layout'));
        paint.push(await keystroke(page, before, key, 'paint'));
        hits = paint[paint.length - 1].hits;
      }
      const first = median(paint.map((r) => r.first));
      const longest = Math.max(...layout.concat(paint).map((r) => r.longest));
      console.log(
        `${label.padEnd(15)}${JSON.stringify(before + key).padEnd(11)}${String(hits).padStart(6)}` +
          `  ${ms(median(layout.map((r) => r.first)))}       ${ms(first)}   ${ms(median(paint.map((r) => r.all)))}` +
          `  ${longest ? ms(longest) : '     -   '}`,
      );
      if (pass === 'as shipped' && (first > 16 || longest > 50)) failed = true;
    }
  }
  console.log(failed ? 'OVER TARGET: first paint > 16 ms or busy > 50 ms' : 'within target: first paint <= 16 ms, never busy > 50 ms');
  await browser.close();
  ui.close();
  process.exitCode = failed ? 1 : 0;
})();
