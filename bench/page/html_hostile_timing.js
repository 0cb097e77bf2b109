#!/usr/bin/env node
// Times sanitizeHtml in headless Chromium on crafted inputs against a benign input of the same size, and
// prints each one's time as a multiple of the benign one's. Style shapes are held against one element whose
// style attribute is a long list of ordinary declarations: a cleaner that reads styles in linear time keeps
// every one within 3 times, one that backtracks shows a ratio that grows with the size. Shapes of markup are
// held against a pasted document of paragraphs, lists and links, for information: most of their time is the
// browser's own parser (Chromium's slows down on markup that nests to its depth limit of 512, tables above
// all), which the cleaner must use and cannot change; the ratio printed is that of the time beyond one parse
// of the input. Not part of the test suite; the exit code is 1 when a style shape is over the target.
//
//   node bench/page/html_hostile_timing.js [size in KB, default 256] [runs, default 5]
//   (playwright-core comes from tests/page/node_modules)
'use strict';

const path = require('node:path');
const h = require(path.join(__dirname, '..', '..', 'tests', 'page', 'lib', 'harness'));
const lib = require('./lib');

const SIZE = Math.round(Number(process.argv[2] || 256) * 1024);
const RUNS = Math.max(1, Number(process.argv[3] || 5));
const TARGET = 3;

const fill = (head, unit, tail) => lib.fill(SIZE, head, unit, tail);
const styled = (unit) => fill('<span style="', unit, '">x</span>');

const PLAIN_STYLE = ['one plain style', () => styled('color: #123456; font-family: Arial; ')];
const PLAIN_DOCUMENT = [
  'a pasted document',
  () =>
    fill(
      '',
      '<p>Sehr geehrte Damen und Herren, <b>vielen Dank</b> f\u00fcr Ihre <i>Nachricht</i>.</p>' +
        '<ul><li>Lieferung frei Haus</li><li><a href="https://example.org/a">Kontakt</a></li></ul>\n',
    ),
];

const STYLE_SHAPES = [
  ['"text-decoration" repeated', () => styled('text-decoration ')],
  ['"text-decoration" run together', () => styled('text-decoration')],
  ['one long text-decoration value', () => fill('<span style="text-decoration:', 'x', '">x</span>')],
  ['"font-weight" and white space', () => styled('font-weight   ')],
  ['"font-weight:" then white space', () => fill('<span style="font-weight:', ' ', '">x</span>')],
  ['"font-style :" repeated', () => styled('font-style : ')],
  ['many short declarations', () => styled('text-decoration:none;')],
  ['semicolons only', () => styled(';')],
];

const MARKUP_SHAPES = [
  ['links nested through marquee', () => fill('', '<a href="https://x.de/">a<marquee>', '')],
  ['list items nested through cells', () => fill('<ul>', '<li>a<table><tr><td>', '')],
  ['list items nested through marquee', () => fill('<ul>', '<li>a<marquee>', '')],
  ['formatting nested deep', () => fill('', '<b><i><u><span style="font-weight:400">', 'x')],
  ['many empty paragraphs', () => fill('', '<p></p>')],
  ['unclosed formatting and blocks', () => fill('', '<b>a<p>b<i>c<div>d')],
  ['many styled spans', () => fill('', '<span style="text-decoration: underline">a</span>')],
];

(async () => {
  const [ui, browser] = await Promise.all([h.serveUi(), h.launchBrowser()]);
  let over = false;
  try {
    const page = await h.openPage(browser, ui, { bridge: false });
    // The shape and the benign input take turns, and each counts with its best run: a machine busy with other
    // work slows single runs by several times, but rarely all of them. Each is also parsed alone as the cleaner
    // parses it.
    const timeAgainst = (input, reference) =>
      page.evaluate(
        ([x, ref, runs]) => {
          const timed = (fn, s) => {
            const t0 = performance.now();
            fn(s);
            return performance.now() - t0;
          };
          const parse = (s) => new DOMParser().parseFromString('<body>' + s + '</body>', 'text/html');
          const best = { clean: Infinity, refClean: Infinity, parse: Infinity, refParse: Infinity };
          timed(sanitizeHtml, x);
          timed(sanitizeHtml, ref);
          for (let k = 0; k < runs; k++) {
            best.refClean = Math.min(best.refClean, timed(sanitizeHtml, ref));
            best.clean = Math.min(best.clean, timed(sanitizeHtml, x));
            best.refParse = Math.min(best.refParse, timed(parse, ref));
            best.parse = Math.min(best.parse, timed(parse, x));
          }
          return best;
        },
        [input, reference, RUNS],
      );

    const ms = (x) => `${x.toFixed(1).padStart(8)} ms`;
    console.log(`${(SIZE / 1024).toFixed(0)} KB inputs, best of ${RUNS} runs each, taking turns with a benign ` +
      `input of the same size; target: at most ${TARGET}x its time`);
    for (const [[refLabel, makeRef], shapes, markup] of [[PLAIN_STYLE, STYLE_SHAPES, false], [PLAIN_DOCUMENT, MARKUP_SHAPES, true]]) {
      const reference = makeRef();
      console.log(markup
        ? `against ${refLabel}, for information: whole cleaning (one parse alone), ratio of the difference`
        : `against ${refLabel}: whole cleaning, ratio`);
      for (const [label, make] of shapes) {
        const t = await timeAgainst(make(), reference);
        const ratio = markup ? (t.clean - t.parse) / (t.refClean - t.refParse) : t.clean / t.refClean;
        const counts = !markup && ratio > TARGET;
        if (counts) over = true;
        console.log(`  ${label.padEnd(34)} ${ms(t.clean)}` + (markup ? ` (${ms(t.parse)})` : '') +
          `  benign ${ms(t.refClean)}` + (markup ? ` (${ms(t.refParse)})` : '') +
          `  ${ratio.toFixed(2).padStart(6)}x` + (counts ? '  OVER' : ''));
      }
    }
  } finally {
    await browser.close();
    ui.close();
  }
  process.exitCode = over ? 1 : 0;
})();
