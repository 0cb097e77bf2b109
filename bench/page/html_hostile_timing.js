#!/usr/bin/env node
// Times sanitizeHtml in headless Chromium on crafted inputs against a benign input of the same size, and
// prints each one's time as a multiple of the benign one's. Style shapes are held against one element whose
// style attribute is a long list of ordinary declarations: a cleaner that reads styles in linear time keeps
// every one within 3 times, one that backtracks shows a ratio that grows with the size. Shapes of markup are
// held against a pasted document of paragraphs, lists and links, for information: most of their time is the
// browser's own parser (Chromium's slows down on markup that nests to its depth limit of 512, tables above
// all), which the cleaner must use and cannot change; the ratio printed is that of the time beyond one parse
// of the input. Shapes that the parser turns into far more than the input (an open link or bold run copied
// into every following paragraph) or into nesting past its limit are held against the larger of that letter's
// cleaning and the shape's parse alone: within 5 times, and their output within 10 times the input + 20 KB. So
// are shapes made of what the count of links reads tag by tag (comments, text elements left open, quotes and
// href in text), which a count that went over the markup again for each of them would make quadratic.
// Not part of the test suite; the exit code is 1 when a style shape or a copied shape is over its target.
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
const COPIED_TARGET = 5;
const outputLimit = (inputLength) => 10 * inputLength + 20 * 1024;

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

// What the parser copies into every following block (an open link, an open bold run with its style) or nests
// past its own depth limit, and an address the parser reads back differently when written as it stands.
const LONG_ADDRESS = 'https://x.de/' + 'a'.repeat(1000 - 'https://x.de/'.length);
const COPIED_SHAPES = [
  ['open link, 1000-character address', () => fill(`<p><a href="${LONG_ADDRESS}">a`, '<p>b')],
  ['open bold, style half the input', () => {
    const style = 'color: #123456; '.repeat(Math.floor(SIZE / 2 / 16));
    return fill(`<p><b style="${style}">a`, '<p>b');
  }],
  ['links alternating with blocks', () => fill('', '<div><a href="https://x.de/">')],
  ['the same, each link with text', () => fill('', '<div><a href="https://x.de/">x')],
  ['addresses holding a carriage return', () => fill('', '<a href="https://x.de/a&#13;b">x</a> ')],
  ['text elements left open', () => fill('', '<title><script><style>')],
  ['comments, quotes and href in text', () => fill('', '<!-- href=" -->"\'href="x <b title=\'href="\'>b</b><a href="https://x.de/">l</a>')],
];

(async () => {
  const [ui, browser] = await Promise.all([h.serveUi(), h.launchBrowser()]);
  let over = false;
  try {
    const page = await h.openPage(browser, ui, { bridge: false });
    // The shape and the benign input take turns, and each counts with its best run: a machine busy with other
    // work slows single runs by several times, but rarely all of them. Each is also parsed alone as the cleaner
    // parses it. A cleaning that throws is reported with its error instead of a time.
    const timeAgainst = (input, reference) =>
      page.evaluate(
        ([x, ref, runs]) => {
          const timed = (fn, s) => {
            const t0 = performance.now();
            fn(s);
            return performance.now() - t0;
          };
          const parse = (s) => new DOMParser().parseFromString('<body>' + s + '</body>', 'text/html');
          const best = { clean: Infinity, refClean: Infinity, parse: Infinity, refParse: Infinity, out: 0, error: null };
          try {
            best.out = sanitizeHtml(x).length;
          } catch (e) {
            best.error = String(e);
          }
          timed(sanitizeHtml, ref);
          for (let k = 0; k < runs; k++) {
            best.refClean = Math.min(best.refClean, timed(sanitizeHtml, ref));
            if (!best.error) best.clean = Math.min(best.clean, timed(sanitizeHtml, x));
            best.refParse = Math.min(best.refParse, timed(parse, ref));
            best.parse = Math.min(best.parse, timed(parse, x));
          }
          return best;
        },
        [input, reference, RUNS],
      );

    const ms = (x) => `${x.toFixed(1).padStart(8)} ms`;
    const kb = (n) => `${(n / 1024).toFixed(1).padStart(8)} KB`;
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

    const [, makeLetter] = PLAIN_DOCUMENT;
    const letter = makeLetter();
    console.log(`copied, deeply nested and tag-heavy shapes against ${PLAIN_DOCUMENT[0]} and their own parse alone: whole ` +
      `cleaning, its ratio to the parse alone and to the larger of the two (target: at most ${COPIED_TARGET}x), ` +
      'output size (target: at most 10x the input + 20 KB)');
    for (const [label, make] of COPIED_SHAPES) {
      const input = make();
      const t = await timeAgainst(input, letter);
      if (t.error) {
        over = true;
        console.log(`  ${label.padEnd(38)} in ${kb(input.length)}  threw ${t.error}  OVER`);
        continue;
      }
      const ratio = t.clean / Math.max(t.refClean, t.parse);
      const counts = ratio > COPIED_TARGET || t.out > outputLimit(input.length);
      if (counts) over = true;
      console.log(`  ${label.padEnd(38)} in ${kb(input.length)}  out ${kb(t.out)}  ${ms(t.clean)}  ` +
        `parse ${ms(t.parse)}  letter ${ms(t.refClean)}  ${(t.clean / t.parse).toFixed(2).padStart(6)}x parse  ` +
        `${ratio.toFixed(2).padStart(6)}x larger` + (counts ? '  OVER' : ''));
    }
  } finally {
    await browser.close();
    ui.close();
  }
  process.exitCode = over ? 1 : 0;
})();
