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

// The parser builds these nestings only inside elements that the cleaning leaves out (marquee, applet, table
// cells, menus, quotations); written without them they would be read as something else.
test('nestings the parser builds only inside left-out elements come out as the parser reads them', async () => {
  const X = 'https://x.de/';
  const Y = 'https://y.de/';
  const cases = [
    // a link inside a link is closed before the inner one opens; what follows the inner one stays unlinked
    [`<a href=${X}>a<marquee><a href=${Y}>b</a></marquee></a>`, `<a href="${X}">a</a><a href="${Y}">b</a>`],
    [`<a href=${X}>a<marquee><a href=${Y}>b</a></marquee>c</a>`, `<a href="${X}">a</a><a href="${Y}">b</a>c`],
    [`<a href=${X}><table><tr><td><a href=${Y}>b</a></td></tr></table></a>`, `<div><div><a href="${Y}">b</a></div></div>`],
    [
      `<a href=${X}>a<div>b<applet><a href=${Y}>c</a></applet>d</div>e</a>`,
      `<a href="${X}">a</a><div><a href="${X}">b</a><a href="${Y}">c</a>d</div>e`,
    ],
    // an inner link without an accepted address is no link: the outer one stays whole
    [`<a href=${X}>a<marquee><a href="#top">b</a></marquee>c</a>`, `<a href="${X}">abc</a>`],
    // a list item inside a list item closes the outer one
    ['<ul><li>a<marquee><li>b</li></marquee>c</li></ul>', '<ul><li>a</li><li>b</li>c</ul>'],
    ['<ul><li>a<menu><li>b</menu>c</li></ul>', '<ul><li>a</li><li>b</li>c</ul>'],
    ['<ol><li>a<dl><dd><li>b</li></dd></dl></li></ol>', '<ol><li>a</li><li>b</li></ol>'],
    ['<li>a<blockquote><li>b</li></blockquote></li>', '<li>a<div><br></div></li><li>b</li>'],
    ['<ul><li>a<table><tr><td><li>b</li></td></tr></table></li></ul>', '<ul><li>a<div><div><br></div></div></li><li>b</li></ul>'],
    // and takes the link it stood in along, as the parser carries an open link over
    [
      `<li><a href=${X}>a<marquee><li>b</li></marquee>c</a></li>`,
      `<li><a href="${X}">a</a></li><li><a href="${X}">b</a></li><a href="${X}">c</a>`,
    ],
    // nestings the parser builds from plain markup stay as they are
    ['<ul><li>a<ul><li>b</li></ul>c</li></ul>', '<ul><li>a<ul><li>b</li></ul>c</li></ul>'],
    ['<li>a</li><div><li>b</li></div>', '<li>a</li><div><li>b</li></div>'],
    [`<ul><a href=${X}><li>a</li></a></ul>`, `<ul><a href="${X}"><li>a</li></a></ul>`],
    [`<a href=${X}>a<div>b</div><ul><li>c</li></ul></a>`, `<a href="${X}">a<div>b</div><ul><li>c</li></ul></a>`],
  ];
  const got = await roundTrips(cases.map(([input]) => input));
  cases.forEach(([input, want], k) => {
    assert.deepEqual(got[k], { input, out: want, parsed: want, again: want }, input);
  });
});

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
];

function mixtures(seed, count) {
  // mulberry32: small, fast and evenly spread
  let state = seed;
  const rnd = (k) => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) % k;
  };
  return Array.from({ length: count }, () => {
    let s = '';
    for (let k = 3 + rnd(40); k > 0; k--) s += PARTS[rnd(PARTS.length)];
    return s;
  });
}

test('random hostile mixtures come out as markup the parser reads back unchanged', async () => {
  for (const seed of [1, 2, 3]) {
    const unstable = (await roundTrips(mixtures(seed, 1000))).filter((r) => r.parsed !== r.out || r.again !== r.out);
    assert.deepEqual(unstable.slice(0, 3), [], `seed ${seed}: ${unstable.length} inputs not stable`);
  }
});
