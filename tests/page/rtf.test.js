// The RTF reader of the former application's snippets, run in node as the page loads it: as a classic script.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(path.join(__dirname, '..', '..', 'ui', 'rtf.js'), 'utf8');
const sandbox = {};
vm.runInNewContext(SOURCE, sandbox);
const rtfToHtml = (s) => {
  const r = sandbox.rtfToHtml(s);
  return { text: r.text, html: r.html };
};

// A document as the import hands it over: every byte of the file one character.
const fixture = (name) => fs.readFileSync(path.join(__dirname, 'rtf', name), 'latin1');

const NBSP4 = '&nbsp;'.repeat(4);
const FONTS = '{\\fonttbl{\\f0 Helvetica;}{\\f1 Helvetica-Bold;}{\\f2 Helvetica-BoldOblique;}{\\f3 Times-Italic}}';

test('the script leaves only rtfToHtml behind and refuses anything but a text', () => {
  assert.deepEqual(Object.keys(sandbox), ['rtfToHtml']);
  for (const bad of [undefined, null, 42, {}]) assert.throws(() => sandbox.rtfToHtml(bad), { name: 'TypeError' });
});

test('reading rules: text, groups, symbols, code page, Unicode, fonts, fields and skipped destinations', () => {
  // [rtf, text, html]; html null: the same as text.
  const cases = [
    // plain text and escaping
    ['Hallo\r\nWelt <&> "x"', 'HalloWelt <&> "x"', 'HalloWelt &lt;&amp;&gt; &quot;x&quot;'],
    ['{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0 Hallo {\\b Welt}\\par}', 'Hallo Welt', 'Hallo <b>Welt</b>'],
    // paragraph marks at the end go, also spread over differently formatted runs; inner ones stay
    ['a\\par b{\\b c\\par\\par}{\\i\\line}\\sect\\page', 'a\nbc', 'a<br>b<b>c</b>'],
    ['{\\b x\\par}', 'x', '<b>x</b>'],
    ['\\par\\par', '', ''],
    ['a\\par{\\b b}\\par', 'a\nb', 'a<br><b>b</b>'],
    // code page bytes: windows-1252 for 0x80-0x9F, the number itself elsewhere and in the holes
    ["\\'e4\\'80\\'81\\'9f\\'E4", '\u00e4\u20ac\u0081\u0178\u00e4', null],
    // two characters after the apostrophe: leading white space passed over, digits up to another character
    ["\\' a|\\'9x|\\'zz|\\'9", '\n|\t||\t', '<br>|' + NBSP4 + '||' + NBSP4],
    // raw bytes above 127 keep their own number; only the escape goes through the code page
    ['\u0080\u00e4', '\u0080\u00e4', null],
    // Unicode with fallbacks
    ['\\u8364?', '\u20ac', null],
    ['\\uc0\\u8364?', '\u20ac?', null],
    ['\\u-1279?', '\ufb01', null],
    ['\\u8364\\u8364 ab', '\u20ac\u20ac', null],
    ['{\\u8364}a', '\u20aca', null],
    ['\\uc2\\u946\\par x', '\u03b2', null],
    ["\\uc2\\u946\\'e4\\b xy", '\u03b2y', '\u03b2<b>y</b>'],
    ['\\u-10179?\\u-8704?', '\u{1f600}', null],
    ['{\\uc3 \\u945 ab}cd', '\u03b1cd', null],
    // fonts whose names say bold or italic
    [FONTS + '\\f1 a\\b0 b\\plain c', 'abc', '<b>ab</b>c'],
    [FONTS + '\\f2 a\\f0 b\\f3 c\\f9 d', 'abcd', '<b><i>a</i></b>b<i>c</i>d'],
    [FONTS + '{\\f1 a}b', 'ab', '<b>a</b>b'],
    ['{\\fonttbl{\\f0 Inter Black;}}\\f0 a', 'a', '<b>a</b>'],
    ['{\\fonttbl\\f0 Oblique Grotesk}\\f0 a', 'a', '<i>a</i>'],
    // formatting words and their parameters
    ['\\b a\\b0 b\\i c\\i0\\ul d\\ulnone e\\uldb f\\ul0 g\\ulwave h', 'abcdefgh', '<b>a</b>b<i>c</i><u>d</u>e<u>f</u>gh'],
    ['\\b\\i\\ul a\\plain b', 'ab', '<b><i><u>a</u></i></b>b'],
    ['\\b-1 a\\b-0 b', 'ab', '<b>a</b>b'],
    // symbols
    ['a\\~b\\tab c\\-d\\_e', 'a\u00a0b\tcd-e', 'a\u00a0b&nbsp;&nbsp;&nbsp;&nbsp;cd-e'],
    ['\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote', '\u2014\u2013\u2022\u2018\u2019\u201c\u201d', null],
    ['\\\\\\{\\}', '\\{}', null],
    ['a\\\nb\\\rc', 'a\nb\nc', 'a<br>b<br>c'],
    ['a\\1\\;b', 'ab', null],
    // control words: one space belongs to them, the parameter is consumed, unknown ones do nothing
    ['\\fs24  a\\cf2b\\qc\\unknownword99 c', ' abc', null],
    // a word longer than the reader looks ends where it stops looking; the rest is text
    ['\\' + 'x'.repeat(45) + ' a', 'xxxxxx a', null],
    // fields
    [
      '{\\field{\\*\\fldinst{HYPERLINK "https://x.de/a?b=1&c=2"}}{\\fldrslt{\\b fett} normal}}',
      'fett normal',
      '<a href="https://x.de/a?b=1&amp;c=2"><b>fett</b> normal</a>',
    ],
    ['{\\field{\\*\\fldinst HYPERLINK https://y.de/p \\\\o "t"}{\\fldrslt y}}', 'y', '<a href="https://y.de/p">y</a>'],
    ['{\\field{\\*\\fldinst hyperlink  "MAILTO:a@b.de"}{\\fldrslt m}}', 'm', '<a href="MAILTO:a@b.de">m</a>'],
    ['{\\field{\\*\\fldinst HYPERLINK "javascript:alert(1)"}{\\fldrslt z}}', 'z', null],
    ['{\\field{\\*\\fldinst HYPERLINK " https://x.de"}{\\fldrslt s}}', 's', null],
    ['{\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}', '3', null],
    ['{\\field{\\*\\fldinst HYPERLINK "https://a.de"}{\\fldrslt a}}b', 'ab', '<a href="https://a.de">a</a>b'],
    ['{\\field{\\*\\fldinst {HYPERLINK }{"https://a.de"}}{\\fldrslt a}}', 'a', '<a href="https://a.de">a</a>'],
    ['{\\field{\\*\\fldinst HYPERLINK "tel:+49 30 1"}{\\fldrslt t}}', 't', '<a href="tel:+49 30 1">t</a>'],
    ['{\\field{\\*\\fldinst HYPERLINK "https://q.de/\\\\"x"}{\\fldrslt q}}', 'q', '<a href="https://q.de/\\">q</a>'],
    ['{\\field{\\fldrslt r}}', 'r', null],
    // the instruction is read once, at the field's first result
    [
      '{\\field{\\*\\fldinst HYPERLINK https://a.de/x{\\fldrslt a}y{\\fldrslt b}}}',
      'ab',
      '<a href="https://a.de/x">ab</a>',
    ],
    // optional destinations: only a field's instruction is read; an instruction outside a field is not visible
    ['a{\\*\\expandedcolortbl;;\\csgray\\c0;}{\\*\\bkmkstart x}b{\\fldinst c}d', 'abd', null],
    ['{\\*\\fldinst x}y', 'y', null],
    // destinations without visible text
    [
      '{\\header h}{\\footer f}{\\info{\\title t}}{\\stylesheet{\\s0 Normal;}}{\\*\\listtable l}{\\listoverridetable o}' +
        '{\\pict\\pngblip 89504e47}{\\colortbl;\\red0;}{\\*\\generator g;}{\\*\\themedata 50}{\\*\\datastore 01}' +
        '{\\*\\latentstyles x}{\\*\\rsidtbl \\rsid1}ok',
      'ok',
      null,
    ],
    // broken structure
    ['}a}}{b', 'ab', null],
    ['{\\b a', 'a', '<b>a</b>'],
    ['a\\', 'a', null],
    ['', '', null],
  ];
  for (const [rtf, text, html] of cases) {
    assert.deepEqual(rtfToHtml(rtf), { text, html: html === null ? text : html }, JSON.stringify(rtf));
  }
});

test('documents as programs write them', () => {
  const cases = [
    [
      'word_processor.rtf',
      'Sehr geehrte Frau M\u00fcller,\nvielen Dank f\u00fcr Ihre Anfrage. Unser Angebot gilt bis zum 31.03. \u2013 danach ' +
        'auf Anfrage.\n\u00b7\tLieferung frei Haus\n\u00b7\tZahlung in 30 Tagen mit 2\u00a0% Skonto\nMit freundlichen ' +
        'Gr\u00fc\u00dfen\nErika Muster',
      'Sehr geehrte Frau M\u00fcller,<br>vielen Dank f\u00fcr Ihre Anfrage. Unser Angebot gilt bis zum <b>31.03.</b><i> ' +
        '\u2013 danach auf Anfrage</i>.<br>\u00b7&nbsp;&nbsp;&nbsp;&nbsp;Lieferung frei Haus<br>\u00b7&nbsp;&nbsp;&nbsp;' +
        '&nbsp;Zahlung in 30 Tagen mit <u>2\u00a0%</u> Skonto<br>Mit freundlichen Gr\u00fc\u00dfen<br>Erika Muster',
    ],
    [
      'text_editor.rtf',
      'Hallo Herr Schr\u00f6der,\n\nanbei die Unterlagen f\u00fcr \u201eProjekt Sonnenblume\u201c. Der Preis betr\u00e4gt ' +
        '1.250\u00a0\u20ac netto.\n\nBitte beachten: Termine stehen unter example.com/termine.\n\nViele Gr\u00fc\u00dfe\nJana',
      'Hallo Herr Schr\u00f6der,<br><br>anbei die Unterlagen f\u00fcr \u201eProjekt Sonnenblume\u201c. Der Preis betr\u00e4gt ' +
        '<b>1.250\u00a0\u20ac</b> netto.<br><br><i>Bitte beachten:</i> Termine stehen unter ' +
        '<a href="https://example.com/termine?jahr=2024&amp;ort=k%C3%B6ln"><u>example.com/termine</u></a>.<br><br>' +
        '<b><i>Viele Gr\u00fc\u00dfe</i></b><br>Jana',
    ],
    [
      'unicode.rtf',
      'Preis: 20\u20ac, Stra\u00dfe, \u201eZitat\u201c\nEmoji: \u{1f600} und \u{1f600}\nGriechisch: \u03b1\u03b2\nohne ' +
        'Ersatz: \u010de\nLigatur \ufb01x, Apostroph\u2019s',
      null,
    ],
    [
      'hyperlink.rtf',
      'Mehr unter unserer Kontaktseite oder per Mail.\nNicht verlinkt: intern, Seite 3 und Anker.\nAnrufen',
      'Mehr unter <a href="https://example.org/kontakt?a=1&amp;b=2"><u>unserer </u><b><u>Kontaktseite</u></b></a> oder per ' +
        '<a href="mailto:info@example.org"><i>Mail</i></a>.<br>Nicht verlinkt: intern, Seite 3 und Anker.<br>' +
        '<a href="tel:+49 30 1234567"><b>Anrufen</b></a>',
    ],
  ];
  for (const [name, text, html] of cases) {
    const want = { text, html: html === null ? text.replace(/\n/g, '<br>') : html };
    assert.deepEqual(rtfToHtml(fixture(name)), want, name);
  }
});

// A link is one element around its field's result, the formatting inside it, and a field's address is written
// once: the html grows with the document, not with the address's length times the pieces of its text.
test('a link is one element around its result, however many pieces the result has', () => {
  const X = 'https://x.de/';
  const field = (address, result) => `{\\field{\\*\\fldinst HYPERLINK ${address}}{\\fldrslt ${result}}}`;
  // [label, rtf made of `n` pieces and an address ending in `a`, text and html for n = 2 and the address ending in ~]
  const shapes = [
    ['formatted pieces', (n, a) => field(`"${X}${a}"`, 'a\\b b\\b0 '.repeat(n)), 'abab', `<a href="${X}~">a<b>b</b>a<b>b</b></a>`],
    ['a bare address of quotes', (n, a) => field(X + '"'.repeat(a.length), '{\\i a}b'.repeat(n)), 'abab',
      `<a href="${X}&quot;"><i>a</i>b<i>a</i>b</a>`],
    ['pieces of every formatting', (n, a) => field(`"${X}${a}"`, '{\\b\\i\\ul a}{\\ul b}\\line '.repeat(n)), 'ab\nab',
      `<a href="${X}~"><b><i><u>a</u></i></b><u>b</u><br><b><i><u>a</u></i></b><u>b</u></a>`],
    // a field that is no link (a page number, an address in another scheme) stays inside the link
    ['unlinked fields in the result', (n, a) => field(`"${X}${a}"`, 'a{\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}'.repeat(n)), 'a3a3',
      `<a href="${X}~">a3a3</a>`],
    ['foreign links in the result', (n, a) => field(`"${X}${a}"`, '{\\b a}{\\field{\\*\\fldinst HYPERLINK "javascript:x"}{\\fldrslt b}}'.repeat(n)),
      'abab', `<a href="${X}~"><b>a</b>b<b>a</b>b</a>`],
    // a link in the result closes it, as the html's parser reads a link in a link; what follows stays unlinked
    ['links in the result', (n, a) => field(`"${X}${a}"`, 'a{\\field{\\*\\fldinst HYPERLINK "https://y.de"}{\\fldrslt b}}'.repeat(n)),
      'abab', `<a href="${X}~">a</a><a href="https://y.de">b</a>a<a href="https://y.de">b</a>`],
    // text of the field outside its results comes between them: the later results keep their text only
    ['one instruction, many results', (n, a) => `{\\field{\\*\\fldinst HYPERLINK "${X}${a}"}` + '{\\fldrslt x}y'.repeat(n) + '}',
      'xyxy', `<a href="${X}~">x</a>yxy`],
  ];
  for (const [label, make, text, html] of shapes) {
    const small = rtfToHtml(make(2, '~'));
    assert.deepEqual(small, { text, html }, label);
    // 64 KB: half of it the address, half of it pieces
    const doc = make(2000, 'a'.repeat(32 * 1024));
    const out = sandbox.rtfToHtml(doc);
    const size = out.html.length + out.text.length;
    assert.ok(size <= 10 * doc.length + 20 * 1024, `${label}: ${size} characters of html and text for ${doc.length}`);
  }
  // Fields next to each other: one element for one address, as before; two for two.
  const cases = [
    [field(`"${X}"`, '{\\b a}') + field(`"${X}"`, 'b'), `<a href="${X}"><b>a</b>b</a>`],
    [field(`"${X}"`, 'a') + field('"https://y.de"', 'b'), `<a href="${X}">a</a><a href="https://y.de">b</a>`],
    [field(`"${X}"`, 'a\\par\\par') + '\\par', `<a href="${X}">a</a>`],
  ];
  for (const [rtf, html] of cases) assert.equal(rtfToHtml(rtf).html, html, rtf);
});

// Control characters show nothing and the html's parser drops or changes some of them (a NUL, a carriage
// return): they are left out of html and text alike. A tab and a line feed stay.
test('control characters are left out, tabs and line breaks stay', () => {
  const cases = [
    ["a\\'00b\\'0dc\\'01d\\'1fe\\'7ff\\'08g", 'abcdefg', null],
    ['a\u0000b\u0001c\u001bd\u007fe\u000bf\u000cg', 'abcdefg', null],
    ['\\uc0 a\\u0 b\\u7 c\\u13 d\\u127 e', 'abcde', null],
    // a left-out character still counts as the fallback of a Unicode character
    ["\\u8364\\'00x\\u8364\\'0dy", '\u20acx\u20acy', null],
    ["{\\b a\\'00}{\\'01}{\\b b}", 'ab', '<b>ab</b>'],
    ["a\\'09b\\tab c\u0009d", 'a\tb\tc\td', `a${NBSP4}b${NBSP4}c${NBSP4}d`],
    ["a\\'0ab\\'0d\\'0ac\\par d\\line e", 'a\nb\nc\nd\ne', 'a<br>b<br>c<br>d<br>e'],
    ["{\\field{\\*\\fldinst HYPERLINK \"https://x.de/a\\'0d\\'00b\"}{\\fldrslt l\\'07}}", 'l', '<a href="https://x.de/ab">l</a>'],
  ];
  for (const [rtf, text, html] of cases) {
    assert.deepEqual(rtfToHtml(rtf), { text, html: html === null ? text : html }, JSON.stringify(rtf));
  }
});

test('binary data after \\bin is passed over byte for byte', () => {
  const cases = [
    ['{\\rtf1 a{\\pict\\bin3 x}y}b}', 'ab'],
    ['a{\\*\\blipuid\\bin4 }}}}}b', 'ab'],
    ['a{\\pict\\bin6 \u0000\u00ff\\{\\\u0001}b', 'ab'],
    ['a\\bin2 {{b', 'ab'],
    ['a\\bin2xyz', 'az'],
    ['a\\bin0 b\\bin c\\bin-3 d', 'abcd'],
    ['a{\\pict\\bin99 bc', 'a'],
    ['a\\binary b', 'ab'],
  ];
  for (const [rtf, text] of cases) assert.deepEqual(rtfToHtml(rtf), { text, html: text }, JSON.stringify(rtf));
});

test('any text is read without an error', () => {
  // Cut-off documents, stray bytes and every control character at every place.
  const doc = fixture('word_processor.rtf') + fixture('hyperlink.rtf');
  for (let cut = 0; cut < doc.length; cut += 97) {
    const r = sandbox.rtfToHtml(doc.slice(0, cut));
    assert.equal(typeof r.html, 'string');
    assert.equal(typeof r.text, 'string');
  }
  let seed = 1;
  const rnd = (k) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % k);
  const alphabet = '{}\\\'*;"-~_ \r\nabuflpdHYPERLINK0123456789\u00e4\u0080\u0000\u0007\t';
  for (let i = 0; i < 300; i++) {
    let s = '';
    for (let j = rnd(200); j > 0; j--) s += alphabet[rnd(alphabet.length)];
    const r = sandbox.rtfToHtml(s);
    assert.doesNotMatch(r.html + r.text, /[\0-\x08\x0b-\x1f\x7f]/, JSON.stringify(s));
  }
});

// The reader is one pass: however a document repeats braces around a long font name, no character is looked at
// again for every brace. Every pattern the reader runs is counted with the length of the text it is given,
// which stays within a small multiple of the document's length.
test('a crafted font table is read in one pass, not once more for every closing brace', () => {
  const context = vm.createContext({});
  vm.runInContext(SOURCE, context);
  const proto = vm.runInContext('RegExp.prototype', context);
  const exec = proto.exec;
  let looked = 0;
  proto.exec = function (s) {
    looked += String(s).length;
    return exec.call(this, s);
  };
  const name = 'Helvetica-Bold'.repeat(1000);
  // [label, document, html]: a font table at the top level is never left, so nothing after it shows.
  const shapes = [
    ['a long name, then unmatched braces', '\\fonttbl\\f0 ' + name + '}'.repeat(name.length) + 'x', ''],
    ['a long name, then empty font tables', '{\\fonttbl\\f0 ' + name + '}' + '{\\fonttbl}'.repeat(name.length) + '\\f0 x', '<b>x</b>'],
    ['a name growing in one font table after another', '{\\fonttbl\\f0 Bold}' + '{\\fonttbl a}'.repeat(name.length) + '\\f0 x', '<b>x</b>'],
  ];
  for (const [label, doc, want] of shapes) {
    looked = 0;
    assert.equal(context.rtfToHtml(doc).html, want, label);
    assert.ok(looked <= 10 * doc.length, `${label}: ${looked} characters looked at for ${doc.length}`);
  }
});
