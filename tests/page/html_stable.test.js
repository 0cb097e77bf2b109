// sanitizeHtml's result is markup that the browser's parser reads back as the very tree it describes: set as a
// block's content it serializes to itself, and cleaning it again gives it back unchanged. So a snippet keeps its
// shape however often it goes through the editor. Run in the real browser's parser.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, launchBrowser, openPage } = require('./lib/harness');

let ui;
let browser;
let page;

before(async () => {
  ui = await serveUi();
  browser = await launchBrowser();
  page = await openPage(browser, ui, { bridge: false });
});

after(async () => {
  await browser.close();
  ui.close();
});

// For each input: its cleaning, what the parser makes of that as a block's content, and its cleaning again.
const roundTrips = (inputs) =>
  page.evaluate(
    (list) =>
      list.map((input) => {
        const out = sanitizeHtml(input);
        const box = document.createElement('div');
        box.innerHTML = out;
        return { input, out, parsed: box.innerHTML, again: sanitizeHtml(out) };
      }),
    inputs,
  );

// Each [input, cleaning] case: cleaned to exactly that, which reads back and cleans again as itself.
async function settlesAs(cases) {
  const got = await roundTrips(cases.map(([input]) => input));
  cases.forEach(([input, want], k) => {
    assert.deepEqual(got[k], { input, out: want, parsed: want, again: want }, input);
  });
}

// The parser builds these nestings only inside elements that the cleaning leaves out (marquee, applet, table
// cells, menus, quotations), and a link in a link where it gives up closing the outer one; written as they stand
// they would be read as something else.
test('nestings the parser builds only inside left-out elements come out as the parser reads them', async () => {
  const X = 'https://x.de/';
  const Y = 'https://y.de/';
  const cases = [
    // a link inside a link is closed before the inner one opens; what follows the inner one stays unlinked
    [`<a href=${X}>a<marquee><a href=${Y}>b</a></marquee></a>`, `<a href="${X}">a</a><a href="${Y}">b</a>`],
    [`<a href=${X}>a<marquee><a href=${Y}>b</a></marquee>c</a>`, `<a href="${X}">a</a><a href="${Y}">b</a>c`],
    [`<a href=${X}><table><tr><td><a href=${Y}>b</a></td></tr></table></a>`, `<div><div><a href="${Y}">b</a></div></div>`],
    // the copy of the outer link that the parser then puts into the block keeps its text alone: the address
    // stands in the input once
    [
      `<a href=${X}>a<div>b<applet><a href=${Y}>c</a></applet>d</div>e</a>`,
      `<a href="${X}">a</a><div>b<a href="${Y}">c</a>d</div>e`,
    ],
    // an inner link without an accepted address is no link: the outer one stays whole
    [`<a href=${X}>a<marquee><a href="#top">b</a></marquee>c</a>`, `<a href="${X}">abc</a>`],
    // a list item inside a list item closes the outer one
    ['<ul><li>a<marquee><li>b</li></marquee>c</li></ul>', '<ul><li>a</li><li>b</li>c</ul>'],
    ['<ul><li>a<menu><li>b</menu>c</li></ul>', '<ul><li>a</li><li>b</li>c</ul>'],
    ['<ol><li>a<dl><dd><li>b</li></dd></dl></li></ol>', '<ol><li>a<div><div><br></div></div></li><li>b</li></ol>'],
    ['<li>a<blockquote><li>b</li></blockquote></li>', '<li>a<div><br></div></li><li>b</li>'],
    ['<ul><li>a<table><tr><td><li>b</li></td></tr></table></li></ul>', '<ul><li>a<div><div><br></div></div></li><li>b</li></ul>'],
    // the parser carries the open link over into what follows, but its copies keep their text alone
    [`<li><a href=${X}>a<marquee><li>b</li></marquee>c</a></li>`, `<li><a href="${X}">a</a></li><li>b</li>c`],
    // where closing a link before the next one takes the parser more steps than it allows (blocks and links in
    // between), it nests them itself and would again: the second cleaning keeps the outer link alone
    [
      `<a href=${X}><div style="font-style:italic"><li><section><ul><blockquote><ol><ol><section><a href=${Y}><section>` +
        '<li><ol><section><h2><u><h2><section><blockquote><div><a href="https://z.de/">',
      '<div><li><div><ul><div><ol><ol><div><div><li><ol><div><div><div><div><div>' +
        `<a href="${X}"><div><br></div></a></div></div></div></div></div></ol></li></div></div></ol></ol></div></ul></div></li></div>`,
    ],
    // nestings the parser builds from plain markup stay as they are
    ['<ul><li>a<ul><li>b</li></ul>c</li></ul>', '<ul><li>a<ul><li>b</li></ul>c</li></ul>'],
    ['<li>a</li><div><li>b</li></div>', '<li>a</li><div><li>b</li></div>'],
    [`<ul><a href=${X}><li>a</li></a></ul>`, `<ul><a href="${X}"><li>a</li></a></ul>`],
    [`<a href=${X}>a<div>b</div><ul><li>c</li></ul></a>`, `<a href="${X}">a<div>b</div><ul><li>c</li></ul></a>`],
  ];
  await settlesAs(cases);
});

// The serialisation writes a no-break space in an attribute as its entity; so must the cleaning, or a snippet
// whose address holds one changes on its next way through the editor.
test('an address with a no-break space is written as the parser serialises it', async () => {
  const cases = [
    ['<a href="https://x.de/a&nbsp;b">x</a>', '<a href="https://x.de/a&nbsp;b">x</a>'],
    ['<a href="https://x.de/a\u00a0b">x</a>', '<a href="https://x.de/a&nbsp;b">x</a>'],
    ['<a href="mailto:a&nbsp;b@x.de">m</a> <a href="tel:+49&nbsp;30&nbsp;1">t</a>', '<a href="mailto:a&nbsp;b@x.de">m</a> <a href="tel:+49&nbsp;30&nbsp;1">t</a>'],
    ['<a href="&nbsp;https://x.de/&nbsp;">x</a>', '<a href="https://x.de/">x</a>'],
    [`<a href='https://x.de/?q="a"&nbsp;&b=<c>'>x</a>`, '<a href="https://x.de/?q=&quot;a&quot;&nbsp;&amp;b=&lt;c&gt;">x</a>'],
    ['<a href="https://x.de/&amp;nbsp;">x</a>', '<a href="https://x.de/&amp;nbsp;">x</a>'],
  ];
  // An RTF field whose address holds a no-break space ("\\~") arrives at the cleaning the same way.
  const rtf = ['{\\field{\\*\\fldinst HYPERLINK "https://x.de/a\\~b"}{\\fldrslt x}}', '<a href="https://x.de/a&nbsp;b">x</a>'];
  const [fromRtf] = await page.evaluate((doc) => [rtfToHtml(doc).html], rtf[0]);
  cases.push([fromRtf, rtf[1]]);
  await settlesAs(cases);
});

// The parser reads a carriage return in an attribute back as a line feed, and the serialisation writes its
// reference as a raw carriage return again: so it is left out of an address, which means the same without it (an
// address drops line breaks). One that stands raw in the input the parser has read as a line feed already.
test('a carriage return in an address is left out, so that the address reads back as written', () =>
  settlesAs([
    ['<a href="https://x.de/a&#13;b">x</a>', '<a href="https://x.de/ab">x</a>'],
    ['<a href="https://x.de/a&#x0D;&#10;b">x</a>', '<a href="https://x.de/a\nb">x</a>'],
    ['<a href="https://x.de/a\rb">x</a> <a href="https://x.de/c\r\nd">y</a>', '<a href="https://x.de/a\nb">x</a> <a href="https://x.de/c\nd">y</a>'],
    ['<a href="tel:+49&#13;30&#13;1">t</a>', '<a href="tel:+49301">t</a>'],
  ]));

// The parser copies a link that is still open into every block that follows it, with the whole address. An
// address is written as a link as often as it stands in the input, however it is written there; the copies
// beyond that keep their text.
test('an address is linked as often as it stands in the input; the copies the parser made beyond keep their text', () => {
  const X = 'https://x.de/';
  return settlesAs([
    // one address written with a reference, in either quotes or none, in capitals, with spaces around "="
    [
      `<p><a href="${X}?a=1&amp;b=2">x</a></p><p><A HREF = '${X}?a=1&b=2'>y</A></p><p><a href=${X}?a=1&#38;b=2>z</a></p>`,
      `<div><a href="${X}?a=1&amp;b=2">x</a></div><div><a href="${X}?a=1&amp;b=2">y</a></div><div><a href="${X}?a=1&amp;b=2">z</a></div>`,
    ],
    [`<a href="${X}a&#13;b">x</a> <a href="${X}a&#13;b">y</a>`, `<a href="${X}ab">x</a> <a href="${X}ab">y</a>`],
    [`<a href="${X}a\rb">x</a> <a href='${X}a\rb'>y</a>`, `<a href="${X}a\nb">x</a> <a href="${X}a\nb">y</a>`],
    // an open link carried into the paragraphs after it; a second one to the same address counts twice
    [`<p><a href=${X}>a<p>b<p>c`, `<div><a href="${X}">a</a></div><div>b</div><div>c</div>`],
    [`<p><a href=${X}>a<p>b<p>c<a href=${X}>d</a>`, `<div><a href="${X}">a</a></div><div><a href="${X}">b</a></div><div>cd</div>`],
    // a link closed across a paragraph's end: the parser leaves it empty and puts its copy around the text
    [`<a href=${X}><p>text</a></p>`, `<div><a href="${X}">text</a></div>`],
    // an href in text, a comment, another attribute's value or a script counts for no link, and takes none
    [
      `<p>Setzen Sie href="${X}doku ein: <a href="${X}doku">Doku</a> und nochmal <a href="${X}doku">Doku</a></p>`,
      `<div>Setzen Sie href="${X}doku ein: <a href="${X}doku">Doku</a> und nochmal <a href="${X}doku">Doku</a></div>`,
    ],
    [`<p>href='${X} <a href='${X}'>a</a> <a href='${X}'>b</a></p>`, `<div>href='${X} <a href="${X}">a</a> <a href="${X}">b</a></div>`],
    [`<!-- href="${X} --><a href="${X}">a</a> <a href="${X}">b</a>`, `<a href="${X}">a</a> <a href="${X}">b</a>`],
    [`<a title="href='" href="${X}">a</a> <a href='${X}'>b</a>`, `<a href="${X}">a</a> <a href="${X}">b</a>`],
    [`<script>document.write('<a href="')</script><a href=${X}>a</a> <a href=${X}>b</a>`, `<a href="${X}">a</a> <a href="${X}">b</a>`],
    [`href="<a href='${X}ab'>><a href='${X}ab'>>`, `href="<a href="${X}ab">&gt;</a><a href="${X}ab">&gt;</a>`],
  ]);
});

// Shapes that the parser turns into far more than the input (an open link or bold run copied into every
// paragraph after it), or into nesting far past its own limit, where its repairs move elements (links
// alternating with blocks: one level each). Each comes out in proportion to its input, at most 10 times it and
// 20 KB, with the formatting that the parser carries over and the text of every copy, and without an exception.
test('what the parser copies or nests past its limit comes out in proportion to the input', async () => {
  const address = 'https://x.de/' + 'a'.repeat(987);
  const style = 'color: #123456; font-family: Arial; '.repeat(30);
  const link = '<a href="https://x.de/">x</a>';
  const shapes = [
    [`<p><a href="${address}">a` + '<p>b'.repeat(2000), `<div><a href="${address}">a</a></div>` + '<div>b</div>'.repeat(2000)],
    [`<p><b style="${style}">a` + '<p>b'.repeat(2000), '<div><b>a</b></div>' + '<div><b>b</b></div>'.repeat(2000)],
    ['<div><a href="https://x.de/">'.repeat(8000), '<div>'.repeat(506) + '<br>' + '</div>'.repeat(506)],
    ['<div><a href="https://x.de/">x'.repeat(8000), ('<div>' + link).repeat(506) + link.repeat(8000 - 506) + '</div>'.repeat(506)],
  ];
  const got = await roundTrips(shapes.map(([input]) => input));
  shapes.forEach(([input, want], k) => {
    const { out, parsed, again } = got[k];
    const label = `${input.slice(0, 60)}... (${input.length} characters)`;
    assert.ok(out.length <= 10 * input.length + 20 * 1024, `${label}: ${out.length} characters out`);
    assert.deepEqual({ out: difference(out, want), parsed: difference(parsed, want), again: difference(again, want) },
      { out: '', parsed: '', again: '' }, label);
  });
});

// The parser nests at most 510 elements inside the body (WebKitGTK's limit; Chromium's is one more); the cleaning
// writes blocks only as deep as leaves room for a link and the three formatting elements below them, and deeper
// blocks give their content alone. The inputs fit within the parser's limit (but for the last of each kind), so
// only the cleaning could change them.
test('deeply nested blocks are written no deeper than the parser keeps them', async () => {
  const BIU = '<b><i><u>x</u></i></b>';
  const BLOCKS = 506;
  const nest = (open, close, n, inner) => open.repeat(n) + inner + close.repeat(n);
  const divs = (n, inner) => nest('<div>', '</div>', n, inner);
  // Lists and list items alternating, n elements in all, the list outermost.
  const lists = (n, inner) => {
    let s = inner;
    for (let k = n; k > 0; k--) s = k % 2 ? '<ol>' + s + '</ol>' : '<li>' + s + '</li>';
    return s;
  };
  const SPAN = '<span style="font-weight:bold;font-style:italic;text-decoration:underline">x</span>';
  const X = 'https://x.de/';
  const cases = [];
  for (const n of [500, 506, 507, 508, 509, 510, 600]) cases.push([divs(n, SPAN), divs(Math.min(n, BLOCKS), BIU)]);
  for (const n of [506, 507, 508, 509]) {
    cases.push([divs(n, `<a href=${X}>${SPAN}</a>`), divs(Math.min(n, BLOCKS), `<a href="${X}">${BIU}</a>`)]);
    cases.push([lists(n, SPAN), lists(Math.min(n, BLOCKS), BIU)]);
  }
  for (const n of [506, 507, 510, 600]) {
    const quotes = nest('<blockquote style="font-weight:bold;font-style:italic">', '</blockquote>', n, '<u>x</u>');
    cases.push([quotes, divs(Math.min(n, BLOCKS), BIU)]);
  }
  // A link around the blocks: they give it its place and stop one level earlier.
  cases.push([`<a href=${X}>` + divs(509, SPAN) + '</a>', `<a href="${X}">` + divs(BLOCKS - 1, BIU) + '</a>']);
  const got = await roundTrips(cases.map(([input]) => input));
  cases.forEach(([input, want], k) => {
    const { out, parsed, again } = got[k];
    const label = `${input.slice(0, 24)}...${input.slice(-80)} (${input.length} characters)`;
    assert.deepEqual({ out: difference(out, want), parsed: difference(parsed, want), again: difference(again, want) },
      { out: '', parsed: '', again: '' }, label);
  });
});

// Where two long texts part: empty when they are equal, otherwise both around the first difference.
function difference(a, b) {
  if (a === b) return '';
  let k = 0;
  while (a[k] === b[k]) k++;
  return `at ${k} of ${a.length}: ${JSON.stringify(a.slice(Math.max(0, k - 40), k + 60))} instead of ` +
    JSON.stringify(b.slice(Math.max(0, k - 40), k + 60));
}

// Random mixtures of the subset, the elements left out around it, and markup that the parser repairs. The
// generator is seeded, so a failure names the seed and the input that shows it.
const PARTS = [
  '<a href="https://x.de/1">', '<a href="https://y.de/2">', '</a>', '<a href="#frag">', '<marquee>', '</marquee>',
  '<applet>', '</applet>', '<object>', '</object>', '<table>', '<tr>', '<td>', '</td>', '<th>', '<caption>',
  '</table>', '<li>', '</li>', '<ul>', '</ul>', '<ol>', '</ol>', '<div>', '</div>', '<p>', '</p>', '<b>', '</b>',
  '<i>', '</i>', '<u>', '</u>', '<span style="font-weight:bold">', '<span style="text-decoration:underline">',
  '</span>', '<br>', 'a', 'b', ' ', '\n', '<h1>', '</h1>', '<blockquote>', '</blockquote>', '<menu>', '<dl>',
  '<dd>', '<center>', '<section>', '<template>', '</template>', '<select>', '<option>', '<math>', '<mi>',
  '<svg>', '<foreignObject>', '<em>', '<strong>', '<font>', '&nbsp;', '<nobr>', '<button>', '<form>',
  '<fieldset>', '<pre>', '<listing>', '<xmp>', '<frameset>', '<body>', '<html>', '<head>', '&lt;', '&amp;',
  '<a href="https://x.de/&nbsp;3">', '<a href="mailto:a\u00a0b@x.de">', '<a href="tel:&nbsp;1&nbsp;">',
  '<hr>', '<dt>', '<header>', '<figure>', '<details>', '<summary>', '<legend>', '<address>', '</tr>', '</th>',
];

// What opens the deep mixtures: elements the cleaning keeps as blocks, formatting that it moves to the text, and
// elements it leaves out, nested to a depth at or past the parser's limit.
const DEEP_PARTS = ['<div>', '<p>', '<li>', '<ul>', '<ol>', '<blockquote>', '<h2>', '<span>', '<b>', '<i>', '<u>',
  '<font>', '<section>', '<div style="font-style:italic">', '<span style="text-decoration:underline">', '<a href="https://x.de/">'];

// A seeded source of whole numbers below k: mulberry32, small, fast and evenly spread.
function random(seed) {
  let state = seed;
  return (k) => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) % k;
  };
}

function mixtures(seed, count, depth = 0) {
  const rnd = random(seed);
  return Array.from({ length: count }, () => {
    let s = '';
    for (let k = depth ? depth - 10 + rnd(30) : 0; k > 0; k--) s += DEEP_PARTS[rnd(DEEP_PARTS.length)];
    for (let k = 3 + rnd(40); k > 0; k--) s += PARTS[rnd(PARTS.length)];
    return s;
  });
}

test('random hostile mixtures come out as markup the parser reads back unchanged', async () => {
  for (const seed of [1, 2, 3]) {
    const unstable = (await roundTrips(mixtures(seed, 1000))).filter((r) => r.parsed !== r.out || r.again !== r.out);
    assert.deepEqual(unstable.slice(0, 3), [], `seed ${seed}: ${unstable.length} inputs not stable`);
  }
  // The same, below elements nested to the parser's limit and past it.
  for (const [seed, depth] of [[4, 505], [5, 520], [6, 600]]) {
    const unstable = (await roundTrips(mixtures(seed, 300, depth))).filter((r) => r.parsed !== r.out || r.again !== r.out);
    const shown = unstable.slice(0, 3).map((r) => ({
      input: r.input.slice(-300),
      parsed: difference(r.parsed, r.out),
      again: difference(r.again, r.out),
    }));
    assert.deepEqual(shown, [], `seed ${seed}, depth ${depth}: ${unstable.length} inputs not stable`);
  }
});

// Well-formed documents with links to one address, between text, comments, other attributes' values and scripts
// that speak of href in every way: as [document, number of links].
const SAYINGS = ['href="', "href='", 'href=', '"', "'", '>', '=', ' ', '-', '!', '/', 'https://x.de/', '<a', '\n', 'x'];

function wellFormed(seed, count) {
  const rnd = random(seed);
  const X = 'https://x.de/';
  return Array.from({ length: count }, () => {
    let html = '';
    let links = 0;
    for (let k = 2 + rnd(10); k > 0; k--) {
      const said = Array.from({ length: rnd(8) }, () => SAYINGS[rnd(SAYINGS.length)]).join('');
      const kind = rnd(7);
      if (kind === 0) html += said.replace(/</g, '&lt;');
      else if (kind === 1) html += '<!--' + said.replace(/-/g, '') + '-->';
      else if (kind === 2) html += '<span title="' + said.replace(/"/g, '') + '">s</span>';
      else if (kind === 3) html += "<p data-x='" + said.replace(/'/g, '') + "'>" + said.replace(/</g, '&lt;') + '</p>';
      else if (kind === 4) html += '<script>' + said + '</script><style>' + said + '</style>';
      else {
        links++;
        html += [`<a href="${X}">L</a>`, `<a title='h"' href='${X}'>L</a>`, `<a href=${X} >L</a>`][rnd(3)];
      }
    }
    return [html, links];
  });
}

test('every link of a well-formed document keeps its link, whatever the text, comments and attributes around it say', async () => {
  const documents = [1, 2, 3].flatMap((seed) => wellFormed(seed, 500));
  const got = await roundTrips(documents.map(([html]) => html));
  const lost = got.filter((r, k) => r.out.split('<a href="https://x.de/">').length - 1 !== documents[k][1] || r.again !== r.out);
  assert.deepEqual(lost.slice(0, 3), [], `${lost.length} of ${documents.length} documents lost a link or changed when cleaned again`);
});
