// What the page benchmarks share: the generated library's shape and words, documents of a given size made of a
// repeated unit, and the median of a run's times.
'use strict';

const FILLER = ('vielen Dank für Ihre Nachricht wir melden uns so bald wie möglich bitte senden Sie uns ' +
  'die Unterlagen bis zum genannten Datum mit freundlichen Grüßen Ihr Team aus dem Kundenservice').split(' ');

// `top` top-level folders "Bereich i", each with 4 subfolders "Thema i.j", and `perFolder` snippets in every
// one of them. `snippet(n)` gives the name and text of snippet n, counted from 1 in tree order.
function generatedLibrary(top, perFolder, snippet) {
  let n = 0;
  const snippets = () =>
    Array.from({ length: perFolder }, () => {
      n++;
      const { name, text } = snippet(n);
      return { id: 's' + n, name, html: '<div>' + text + '</div>', text };
    });
  return Array.from({ length: top }, (_, i) => ({
    id: 'f' + i,
    name: 'Bereich ' + i,
    snippets: snippets(),
    subfolders: Array.from({ length: 4 }, (_, j) => ({ id: `f${i}-${j}`, name: `Thema ${i}.${j}`, snippets: snippets(), subfolders: [] })),
  }));
}

// `head`, then `unit` repeated, then `tail`, `size` characters in all: spaces before the tail make up the rest,
// so the tail still closes what the head opened.
function fill(size, head, unit, tail = '') {
  const count = Math.max(0, Math.floor((size - head.length - tail.length) / unit.length));
  const body = head + unit.repeat(count);
  return body + ' '.repeat(Math.max(0, size - body.length - tail.length)) + tail;
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

module.exports = { FILLER, generatedLibrary, fill, median };
