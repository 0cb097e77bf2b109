#!/usr/bin/env node
// Times rtfToHtml in node on crafted documents against a well-formed document of the same size, and prints
// each one's time as a multiple of the well-formed one's. A reader that is linear whatever the input keeps
// every shape within 3 times; a shape that makes it quadratic shows up as a ratio that grows with the size.
// The shapes aim at the places where the reader keeps something it could look at again and again: the font
// name being collected, the group stack, fields and their instructions, Unicode fallbacks, runs. The link
// shapes aim at the output as well: a long address written again for every piece of a link's text would make
// the html grow with the address's length times the number of pieces, so each shape's html and text are
// printed as a multiple of its size too (target: at most 10 times plus 20 KB). Their address is written once,
// but escaped (a quote takes six characters), so their html may be several times the letter's, and their time
// is held to 5 times. Not part of the test suite; the exit code is 1 when a shape is over a target.
//
//   node bench/page/rtf_hostile_timing.js [size in KB, default 1024] [runs, default 5]
'use strict';

const path = require('node:path');
require(path.join(__dirname, '..', '..', 'ui', 'rtf.js'));
const lib = require('./lib');

const SIZE = Math.round(Number(process.argv[2] || 1024) * 1024);
const RUNS = Math.max(1, Number(process.argv[3] || 5));
const TARGET = 3;
const LINK_TARGET = 5;
const OUTPUT_TARGET = (size) => 10 * size + 20 * 1024;

const fill = (head, unit, tail) => lib.fill(SIZE, head, unit, tail);

const HEAD = '{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fswiss Helvetica;\\f1\\fswiss Helvetica-Bold;}\\f0 ';
const half = () => Math.floor(SIZE / 2);

// What a word processor writes for a letter: paragraphs of prose with a few formatted words, a code-page
// escape, a tab and a field now and then.
const PARAGRAPH =
  "{\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\insrsid4541923 Sehr geehrte Frau M\\'fcller, vielen Dank f\\'fcr Ihre " +
  'Anfrage. Unser Angebot gilt bis zum }{\\b 31.03.}{\\i  \\endash  danach auf Anfrage}. Lieferung frei Haus, ' +
  '\\tab Zahlung in 30 Tagen mit {\\ul 2\\~%} Skonto. {\\field{\\*\\fldinst HYPERLINK "https://example.org/a"}' +
  '{\\fldrslt Kontakt}}\\par\n';

const REFERENCE = ['well-formed letter', () => fill(HEAD, PARAGRAPH, '}')];

const SHAPES = [
  ['font name, then unmatched }', () => fill('\\fonttbl\\f0 ' + 'N'.repeat(half()), '}')],
  ['font name, then {\\fonttbl} groups', () => fill('{\\fonttbl\\f0 ' + 'N'.repeat(half()) + '}', '{\\fonttbl}')],
  ['font name growing between }', () => fill('\\fonttbl\\f0 ', 'Na}')],
  ["font name of \\' escapes and }", () => fill('\\fonttbl\\f0 ', "\\'41}")],
  ['font name growing, {\\fonttbl}', () => fill('{\\fonttbl\\f0 x}', "{\\fonttbl\\'41}")],
  ['font name, then ; and }', () => fill('\\fonttbl\\f0 ' + 'N'.repeat(half()), ';}')],
  ['unmatched } only', () => fill('', '}')],
  ['nested groups', () => '{\\b '.repeat(Math.floor(SIZE / 8)) + 'x' + '}'.repeat(Math.floor(SIZE / 8))],
  ['one-character groups', () => fill(HEAD, '{x}')],
  ['runs of alternating format', () => fill(HEAD, '{\\b a}{\\i b}{\\ul c}')],
  ['control words only', () => fill(HEAD, "\\b\\i0\\ul\\ulnone\\par\\tab\\u8364?\\'e4\\f1\\fs24\\cf2 ")],
  ['overlong control words', () => fill(HEAD, '\\' + 'x'.repeat(60) + ' ')],
  ['optional destinations', () => fill(HEAD, '{\\*\\fldinst x}{\\*\\bkmkstart y}')],
  ['Unicode with large fallback', () => fill(HEAD, '\\uc65535 \\u8364\\u8364 ab')],
  ['many small fields', () => fill(HEAD, '{\\field{\\*\\fldinst HYPERLINK "https://x.de/a"}{\\fldrslt a}}')],
  ['instruction of HYPERLINK words', () => fill('{\\field{\\*\\fldinst ', 'HYPERLINK  ', '}{\\fldrslt x}}')],
  ['instruction, unclosed quote', () => fill('{\\field{\\*\\fldinst HYPERLINK "', 'a', '}{\\fldrslt x}}')],
  ['fields sharing one instruction', () => fill('{\\field{\\*\\fldinst HYPERLINK https://x.de/}', '{\\fldrslt x}')],
  ['line feeds at the end', () => fill(HEAD + 'x', '\\par')],
  // A link whose address is half the document, around a result of many differently formatted pieces, or
  // pieces that other fields interrupt.
  ['link: long address, formatted pieces', () => longLink('"https://x.de/' + 'a'.repeat(half()) + '"', 'a\\b b\\b0 ')],
  ['link: bare address of quotes', () => longLink('https://x.de/' + '"'.repeat(half()), 'a\\b b\\b0 ')],
  ['link: unlinked fields in its result', () => longLink('"https://x.de/' + 'a'.repeat(half()) + '"', 'a{\\field{\\fldrslt b}}')],
  ['link: links in its result', () =>
    longLink('"https://x.de/' + 'a'.repeat(half()) + '"', 'a{\\field{\\*\\fldinst HYPERLINK "https://y.de"}{\\fldrslt b}}')],
  ['link: one instruction, many results', () =>
    fill('{\\field{\\*\\fldinst HYPERLINK "https://x.de/' + 'a'.repeat(half()) + '"}', '{\\fldrslt x}y', '}')],
];

function longLink(address, piece) {
  return fill('{\\field{\\*\\fldinst HYPERLINK ' + address + '}{\\fldrslt ', piece, '}}');
}

const outputSize = (doc) => {
  const { html, text } = rtfToHtml(doc);
  return html.length + text.length;
};

// The shape and the well-formed document take turns, and each counts with its best run: a machine busy with
// other work slows single runs by several times, but rarely all of them. The ratio of the medians is printed
// beside it.
function timeAgainst(doc, reference) {
  const times = [];
  const refTimes = [];
  const once = (d) => {
    const t0 = process.hrtime.bigint();
    rtfToHtml(d);
    return Number(process.hrtime.bigint() - t0) / 1e6;
  };
  for (let run = 0; run < RUNS; run++) {
    refTimes.push(once(reference));
    times.push(once(doc));
  }
  return [Math.min(...times), Math.min(...refTimes), lib.median(times) / lib.median(refTimes)];
}

const reference = REFERENCE[1]();
rtfToHtml(reference); // warm-up
console.log(`${(SIZE / 1024).toFixed(0)} KB documents, best of ${RUNS} runs each, taking turns with a ` +
  `${REFERENCE[0]} of the same size; target: at most ${TARGET}x its time (links ${LINK_TARGET}x), html and text ` +
  'at most 10x the size plus 20 KB');
console.log(`${''.padEnd(38)} best    letter   ratio  median ratio   output/size`);
let over = false;
for (const [label, make] of SHAPES) {
  const doc = make();
  const out = outputSize(doc); // also its warm-up
  const [ms, refMs, medianRatio] = timeAgainst(doc, reference);
  const ratio = ms / refMs;
  const slow = ratio > (label.startsWith('link:') ? LINK_TARGET : TARGET);
  const tooLarge = out > OUTPUT_TARGET(doc.length);
  if (slow || tooLarge) over = true;
  console.log(`${label.padEnd(38)} ${ms.toFixed(1).padStart(7)} ms ${refMs.toFixed(1).padStart(7)} ms ` +
    `${ratio.toFixed(2).padStart(7)}x ${medianRatio.toFixed(2).padStart(7)}x ${(out / doc.length).toFixed(2).padStart(12)}x` +
    (slow ? '  SLOW' : '') + (tooLarge ? '  LARGE' : ''));
}
process.exitCode = over ? 1 : 0;
