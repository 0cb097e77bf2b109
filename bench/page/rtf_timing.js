#!/usr/bin/env node
// Times rtfToHtml in node on 5 MB documents of the shapes that would expose a reader that is not linear:
// plain text, 100,000 nested groups, control words only, groups that are never closed, a field whose 1 MB
// address is repeated for every run of its result, and a field whose instruction keeps growing between its
// results. Each must be read in 500 ms or less. Not part of the test suite.
//
//   node bench/page/rtf_timing.js
'use strict';

const path = require('node:path');
require(path.join(__dirname, '..', '..', 'ui', 'rtf.js'));
const lib = require('./lib');

const SIZE = 5 * 1024 * 1024;
const BUDGET_MS = 500;

const fill = (head, unit, tail) => lib.fill(SIZE, head, unit, tail);

const PROSE = 'Sehr geehrte Damen und Herren, vielen Dank f\u00fcr Ihre Nachricht. ';
const HEAD = '{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fswiss Helvetica;\\f1\\fswiss Helvetica-Bold;}\\f0 ';

const DOCUMENTS = [
  ['plain text', () => fill(HEAD, PROSE, '}')],
  [
    '100,000 nested groups',
    () => {
      const depth = 100000;
      return fill(HEAD + '{\\b x'.repeat(depth), PROSE, '}'.repeat(depth) + '}');
    },
  ],
  ['control words only', () => fill(HEAD, "\\b\\i0\\ul\\ulnone\\par\\tab\\u8364?\\'e4\\f1\\fs24\\cf2 ", '}')],
  ['groups never closed', () => fill(HEAD, "{\\b fett {\\i kursiv \\'80 ")],
  [
    'one long address, many runs',
    () => fill('{\\field{\\*\\fldinst HYPERLINK "https://example.org/' + 'a'.repeat(1 << 20) + '"}', '{\\fldrslt x}y', '}'),
  ],
  [
    'growing field instruction',
    () => fill('{\\field{\\*\\fldinst HYPERLINK https://example.org/', 'a{\\fldrslt x}', '}}'),
  ],
];

let failed = false;
for (const [label, make] of DOCUMENTS) {
  const doc = make();
  rtfToHtml(doc); // warm-up
  const times = [];
  let result;
  for (let run = 0; run < 5; run++) {
    const t0 = process.hrtime.bigint();
    result = rtfToHtml(doc);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  const m = lib.median(times);
  const over = m > BUDGET_MS;
  if (over) failed = true;
  console.log(
    `${label.padEnd(26)} ${(doc.length / 1048576).toFixed(1)} MB  median ${m.toFixed(1).padStart(6)} ms  ` +
      `max ${Math.max(...times).toFixed(1).padStart(6)} ms  text ${String(result.text.length).padStart(8)} chars` +
      (over ? `  OVER ${BUDGET_MS} ms` : `  (<= ${BUDGET_MS} ms)`),
  );
}
process.exitCode = failed ? 1 : 0;
