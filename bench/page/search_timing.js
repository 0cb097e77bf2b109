#!/usr/bin/env node
// Times the search of user mode: one keystroke in the search box until the body is rebuilt and laid out,
// with a generated library of 10,000 snippets, in headless Chromium. Not part of the test suite.
// Every keystroke scans all snippets and rebuilds the body with every hit (no index, no limit), so the time
// grows with the number of hits; the 16 ms budget is checked for keystrokes with a handful of hits.
//
//   node bench/page/search_timing.js            (playwright-core comes from tests/page/node_modules)
'use strict';

const path = require('node:path');
const ROOT = path.resolve(__dirname, '..', '..');
const h = require(path.join(ROOT, 'tests', 'page', 'lib', 'harness'));

const WORDS = ('Anfrage Angebot Rechnung Mahnung Rückruf Termin Bestätigung Lieferung Rücksendung Kündigung ' +
  'Vertrag Zahlung Gutschrift Reklamation Beschwerde Auskunft Urlaub Vertretung Bewerbung Einladung ' +
  'Erinnerung Absage Zusage Preis Rabatt Konto Adresse Datenschutz Formular Unterlagen').split(' ');
const FILLER = ('vielen Dank für Ihre Nachricht wir melden uns so bald wie möglich bitte senden Sie uns ' +
  'die Unterlagen bis zum genannten Datum mit freundlichen Grüßen Ihr Team aus dem Kundenservice').split(' ');

// 100 folders (20 top-level, each with 4 subfolders) of 100 snippets: 10,000 snippets.
function library() {
  let n = 0;
  let seed = 7;
  // mulberry32: small, fast and evenly spread
  const rnd = (k) => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return (((t ^ (t >>> 14)) >>> 0) % k);
  };
  const snippets = () =>
    Array.from({ length: 100 }, () => {
      n++;
      const name = `${WORDS[rnd(WORDS.length)]} ${WORDS[rnd(WORDS.length)]} Nr. ${n}`;
      const text = Array.from({ length: 30 }, () => FILLER[rnd(FILLER.length)]).join(' ');
      return { id: 's' + n, name, html: '<div>' + text + '</div>', text };
    });
  return Array.from({ length: 20 }, (_, i) => ({
    id: 'f' + i,
    name: 'Bereich ' + i,
    snippets: snippets(),
    subfolders: Array.from({ length: 4 }, (_, j) => ({ id: `f${i}-${j}`, name: `Thema ${i}.${j}`, snippets: snippets(), subfolders: [] })),
  }));
}

// Each keystroke appends one character to `before` (or types into an empty box) and times the input
// handler's redraw plus the style and layout it causes.
async function time(page, before, key, runs) {
  return page.evaluate(
    ([start, ch, count]) => {
      const box = document.getElementById('search');
      const out = [];
      for (let i = 0; i < count; i++) {
        box.value = start;
        box.dispatchEvent(new InputEvent('input'));
        document.body.getBoundingClientRect();
        const t0 = performance.now();
        box.value = start + ch;
        box.dispatchEvent(new InputEvent('input', { data: ch, inputType: 'insertText' }));
        document.getElementById('body').getBoundingClientRect();
        void document.body.offsetHeight;
        out.push(performance.now() - t0);
      }
      return { times: out, hits: document.querySelectorAll('.items .item:not(.folder)').length };
    },
    [before, key, runs],
  );
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

(async () => {
  const [ui, browser, offline] = await Promise.all([h.serveUi(), h.launchBrowser(), h.closedPortUrl()]);
  const page = await h.openPage(browser, ui, { state: { server: offline, token: 't', folders: library() } });
  await page.waitForSelector('.shell');
  // The snippet numbers in the names make the hit counts exact: "nr. 4711" finds one snippet, "nr. 123" eleven
  // (123, 1230-1239), "nr. 12" 111; a word of the names finds several hundred, a single letter all.
  const scenarios = [
    ['no hit', 'xyz', 'q', true],
    ['one hit', 'nr. 471', '1', true],
    ['11 hits', 'nr. 12', '3', true],
    ['111 hits', 'nr. 1', '2', false],
    ['a name word', 'mahnun', 'g', false],
    ['every snippet', '', 'e', false],
  ];
  let failed = false;
  // Cards and folder rows outside the visible area are laid out only when they scroll into view; the second
  // pass lays out every one of them at once, an upper bound.
  for (const pass of ['as shipped', 'every row laid out']) {
    console.log(`-- ${pass}`);
    if (pass !== 'as shipped') {
      await page.addStyleTag({ content: '.folders > .folder-row, .items > .item { content-visibility: visible !important; }' });
    }
    for (const [label, before, key, bounded] of scenarios) {
      await time(page, before, key, 3); // warm-up
      const { times, hits } = await time(page, before, key, 20);
      const m = median(times);
      const query = JSON.stringify(before + key);
      const check = bounded && pass === 'as shipped';
      console.log(
        `${label.padEnd(14)} ${query.padEnd(12)} hits ${String(hits).padStart(5)}  median ${m.toFixed(2).padStart(7)} ms` +
          `  min ${Math.min(...times).toFixed(2).padStart(7)} ms  max ${Math.max(...times).toFixed(2).padStart(7)} ms` +
          (check ? (m <= 16 ? '  (<= 16 ms)' : '  OVER 16 ms') : ''),
      );
      if (check && m > 16) failed = true;
    }
  }
  await browser.close();
  ui.close();
  process.exitCode = failed ? 1 : 0;
})();
