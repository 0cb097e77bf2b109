// The snippet HTML subset: cleaning, plain text and back, run in the real browser's parser.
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

const run = (fn, inputs) => page.evaluate(([name, list]) => list.map((x) => window[name](x === null ? undefined : x)), [fn, inputs]);

async function table(fn, cases) {
  const got = await run(fn, cases.map((c) => c[0]));
  cases.forEach(([input, want], i) => assert.equal(got[i], want, `${fn}(${JSON.stringify(input)})`));
}

test('sanitizeHtml keeps blocks, lists, breaks and links in their subset form', () =>
  table('sanitizeHtml', [
    [null, ''],
    ['', ''],
    ['<p>a</p><p>b</p>', '<div>a</div><div>b</div>'],
    ['<p></p>', '<div><br></div>'],
    ['<ul></ul>', '<ul></ul>'],
    ['<ul><li></li></ul>', '<ul><li></li></ul>'],
    ['<ol><li>a</li><li>b</li></ol>', '<ol><li>a</li><li>b</li></ol>'],
    ['<blockquote>q</blockquote><h2>t</h2>', '<div>q</div><div><b>t</b></div>'],
    // the cells of a row stand in its block, a space between texts (none beside a block or a blank of their own)
    ['<table><tr><td>a</td><td>b</td></tr></table>', '<div><div>a b</div></div>'],
    [
      '<table><tr><td>A1</td><td><a href="https://x.de">B1</a></td><td> C1</td></tr><tr><td>A2</td><td></td><td><b>C2</b></td></tr></table>',
      '<div><div>A1 <a href="https://x.de">B1</a> C1</div><div>A2 <b>C2</b></div></div>',
    ],
    ['<table><caption>Preise</caption><tr><th><p>x</p></th><th><p>y</p></th></tr></table>', '<div><div>Preise</div><div><div>x</div><div>y</div></div></div>'],
    // what a browser shows as a block of its own becomes one; a rule between two texts an empty block
    ['Text<hr>mehr', 'Text<div><br></div>mehr'],
    ['<dl><dt>Name</dt><dd>Max Muster</dd></dl>', '<div><div>Name</div><div>Max Muster</div></div>'],
    [
      '<header>Kopfzeile</header><nav>Menü</nav><main><figure>Bild 1<figcaption>Abb. 1</figcaption></figure></main><footer>Impressum</footer>',
      '<div>Kopfzeile</div><div>Menü</div><div><div>Bild 1<div>Abb. 1</div></div></div><div>Impressum</div>',
    ],
    [
      '<pre>a</pre><address>b</address><center>c</center><aside>d</aside><details><summary>e</summary>f</details><fieldset><legend>g</legend>h</fieldset>',
      '<div>a</div><div>b</div><div>c</div><div>d</div><div><div>e</div>f</div><div><div>g</div>h</div>',
    ],
    ['<p>a</p>\n<p>b</p>', '<div>a</div> <div>b</div>'],
    ['<p>a\nb</p>', '<div>a b</div>'],
    ['<p>a\r\n\r\nb   c\td</p>', '<div>a b   c\td</div>'],
    ['a&nbsp;b\u00a0c', 'a b c'],
    ['&lt;b&gt; 1 < 2 & "q"', '&lt;b&gt; 1 &lt; 2 &amp; "q"'],
    ['<p><o:p>x</o:p></p>', '<div>x</div>'],
    ['<html><head><title>T</title><style>b{}</style></head><body><p>x</p></body></html>', '<div>x</div>'],
    ['<style>p{}</style><img src="x.png"><script>1</script><svg><title>t</title></svg>', ''],
    ['<button>b</button><select><option>o</option></select><textarea>t</textarea>', ''],
    ['<a href=" https://x.de/a ">x</a>', '<a href="https://x.de/a">x</a>'],
    ['<a href="HTTPS://X.DE">x</a>', '<a href="HTTPS://X.DE">x</a>'],
    ['<a href="mailto:a@b.de">m</a> <a href="tel:+49 30 1">t</a>', '<a href="mailto:a@b.de">m</a> <a href="tel:+49 30 1">t</a>'],
    ['<a href="#top">x</a><a href="/rel">y</a><a href="x.de">z</a>', 'xyz'],
    ['<a href="https://x.de"></a>', ''],
    ['<a href="https://x.de"><b>a</b> <p>b</p></a>', '<a href="https://x.de"><b>a</b> <div>b</div></a>'],
    [`<a href='https://x.de/?q="a"&b=<c>'>x</a>`, '<a href="https://x.de/?q=&quot;a&quot;&amp;b=&lt;c&gt;">x</a>'],
  ]));

test('sanitizeHtml puts formatting around each piece of text, b outside i outside u, and joins equal runs', () =>
  table('sanitizeHtml', [
    ['<u><b>x</b></u>', '<b><u>x</u></b>'],
    ['<i><u><b>x</b></u></i>', '<b><i><u>x</u></i></b>'],
    ['<b><p>x</p></b>', '<div><b>x</b></div>'],
    ['<b>a<br>b</b>', '<b>a</b><br><b>b</b>'],
    ['<b>a</b><b>b</b>', '<b>ab</b>'],
    ['<span style="font-weight:700">a</span><b>b</b>', '<b>ab</b>'],
    ['<b>a</b> <b>b</b>', '<b>a</b> <b>b</b>'],
    ['<b><i>a</i></b><i><b>b</b></i>', '<b><i>ab</i></b>'],
    ['<b><i>a</i>b</b>', '<b><i>a</i>b</b>'],
    ['<strong>s</strong><em>e</em>', '<b>s</b><i>e</i>'],
    ['<span style="font-weight: bolder">x</span>', '<b>x</b>'],
    ['<span style="FONT-WEIGHT : 600">x</span>', '<b>x</b>'],
    ['<b><span style="font-weight: normal">x</span></b>', 'x'],
    ['<b><span style="font-weight:400">x</span></b>', 'x'],
    ['<b><span style="font-weight:500">x</span></b>', '<b>x</b>'],
    ['<b><span style="font-weight:lighter">x</span></b>', '<b>x</b>'],
    ['<span style="font-weight:700;font-weight:400">x</span>', 'x'],
    ['<b style="font-weight:normal">x</b>', '<b>x</b>'],
    ['<h1 style="font-weight:normal">x</h1>', '<div><b>x</b></div>'],
    ['<span style="font-style: italic">x</span>', '<i>x</i>'],
    ['<i><span style="font-style:normal">x</span></i>', '<i>x</i>'],
    ['<span style="text-decoration: underline dotted">x</span>', '<u>x</u>'],
    ['<span style="text-decoration: none; color: underline">x</span>', 'x'],
    ['<u><span style="text-decoration:none">x</span></u>', '<u>x</u>'],
    // a style is read declaration by declaration: "underline" counts after "text-decoration" in the same one
    ['<span style="text-decoration-line: underline">x</span>', '<u>x</u>'],
    ['<span style="TEXT-DECORATION : UNDERLINE">x</span>', '<u>x</u>'],
    ['<span style="underline: 1; text-decoration: none">x</span>', 'x'],
    ['<span style="text-decoration: none; underline">x</span>', 'x'],
    ['<span style="font-weight:bold;font-style:italic;text-decoration:underline">x</span>', '<b><i><u>x</u></i></b>'],
    ['<span style="color:red;font-size:20px;font-family:Arial" class="c">x</span>', 'x'],
    ['<font face="Arial" size="7" color="red">x</font>', 'x'],
  ]));

test('htmlToText writes blocks and breaks as line feeds and list items with bullets', () =>
  table('htmlToText', [
    [null, ''],
    ['', ''],
    ['<div>a</div><div>b</div>', 'a\nb'],
    ['<ul><li>a</li><li>b</li></ul>', '\u2022 a\n\u2022 b'],
    ['x<ul><li>a</li><li>b</li></ul>', 'x\n\u2022 a\n\u2022 b'],
    ['<ol><li>a</li><li>b</li></ol>', '\u2022 a\n\u2022 b'],
    // an item's first line stands beside its bullet, also when the item's content begins with a block
    ['<ul><li><p>a</p></li><li><p>b</p></li></ul>', '\u2022 a\n\u2022 b'],
    ['<ol><li> <div><b>a</b></div>x</li><li><ul><li>b</li></ul></li><li><div><br></div>c</li></ol>', '\u2022 a\nx\n\u2022 \u2022 b\n\u2022 \nc'],
    ['<div>a</div><div><br></div><div>b</div>', 'a\n\nb'],
    ['<div></div>x', '\nx'],
    ['a<br>b<br><br>', 'a\nb'],
    ['<b>a</b> <i>b</i>  ', 'a b  '],
    ['a&nbsp;b\u00a0c', 'a b c'],
    ['<table><tr><td>a</td><td>b</td></tr></table>', 'ab'],
    ['&lt;tag&gt; &amp; "q"', '<tag> & "q"'],
    ['<a href="https://x.de">link</a>', 'link'],
  ]));

test('textToHtml escapes and turns line feeds into breaks', () =>
  table('textToHtml', [
    [null, ''],
    ['', ''],
    ['a\r\nb\nc', 'a<br>b<br>c'],
    ['a\rb', 'a\rb'],
    ['<b>&"', '&lt;b&gt;&amp;"'],
  ]));

test('escapeText escapes the ampersand first and leaves quotes', () =>
  table('escapeText', [
    ['a&<>"\'', 'a&amp;&lt;&gt;"\''],
    ['&lt;', '&amp;lt;'],
  ]));

// A form's controls shadow the form's own properties by their names (and ids). Each input here is cleaned as if
// the names were harmless: the form gives its content alone, and the cleaner drops the controls themselves.
test('named form controls that shadow DOM properties change nothing in sanitizeHtml and htmlToText', async () => {
  const cases = [
    ['<form><input name="nodeName"></form>x', 'x', 'x'],
    ['<form><input name="childNodes">a<b>b</b></form>', 'a<b>b</b>', 'ab'],
    ['<form style="font-weight:bold"><input name="getAttribute">x</form>', '<b>x</b>', 'x'],
    ['<form><input name="nodeType"><p>t</p></form>', '<div>t</div>', 't'],
    ['<form><input name="attributes"><input name="data"><input name="style">s</form>', 's', 's'],
    ['<form><input id="nodeName"><select name="childNodes"></select><textarea name="getAttribute"></textarea>z</form>', 'z', 'z'],
    ['<form><fieldset name="childNodes"><legend>L</legend>f</fieldset></form>', '<div><div>L</div>f</div>', 'Lf'],
    ['<form><output name="nodeName">o</output><object name="nodeType"></object><img name="childNodes"></form>', 'o', 'o'],
    ['<form><button name="nodeName">b</button><input name="tagName"><input name="textContent"><input name="firstChild">t</form>', 't', 'bt'],
    ['<ul><li><form><input name="nodeName"><input name="childNodes">a</form></li></ul>', '<ul><li>a</li></ul>', '\u2022 a'],
    ['<a href="https://x.de"><form><input name="getAttribute">l</form></a>', '<a href="https://x.de">l</a>', 'l'],
    ['<form><input name="nodeName"><form><input name="childNodes">x</form></form>y', 'xy', 'xy'],
    ['<p>a</p><form name="body"><input name="nodeType">b</form><p>c</p>', '<div>a</div>b<div>c</div>', 'a\nb\nc'],
  ];
  const got = await page.evaluate((list) => list.map(([input]) => {
    const tryIt = (fn) => { try { return fn(input); } catch (e) { return 'threw ' + e; } };
    return [tryIt(sanitizeHtml), tryIt(htmlToText)];
  }), cases);
  cases.forEach(([input, clean, text], i) => assert.deepEqual(got[i], [clean, text], input));
});

// What any output of sanitizeHtml must be: only the subset's elements, no attribute but a link's href with a
// web, mail or phone address, and unchanged when cleaned again.
async function checkHostile(inputs) {
  return page.evaluate((list) => {
    const allowed = new Set(['B', 'I', 'U', 'A', 'DIV', 'BR', 'UL', 'OL', 'LI']);
    const problems = [];
    for (const input of list) {
      const out = window.sanitizeHtml(input);
      const doc = new DOMParser().parseFromString('<body>' + out + '</body>', 'text/html');
      for (const el of doc.body.querySelectorAll('*')) {
        if (!allowed.has(el.nodeName)) problems.push([input, out, 'element ' + el.nodeName]);
        for (const attr of el.attributes) {
          const ok = el.nodeName === 'A' && attr.name === 'href' && /^(https?|mailto|tel):/i.test(attr.value);
          if (!ok) problems.push([input, out, `attribute ${attr.name}=${attr.value}`]);
        }
      }
      if (window.sanitizeHtml(out) !== out) problems.push([input, out, 'not stable when cleaned again']);
      if (typeof window.htmlToText(input) !== 'string') problems.push([input, out, 'no plain text']);
      // Shown in the live page, nothing of it may run.
      const box = document.createElement('div');
      box.innerHTML = out;
      document.body.append(box);
      box.remove();
    }
    return problems;
  }, inputs);
}

const HOSTILE = [
  '<img src=x onerror="window.__pwned=1">',
  '<svg onload="window.__pwned=1"><circle/></svg>',
  '<a href="javascript:window.__pwned=1">x</a>',
  '<a href="JaVaScRiPt:window.__pwned=1">x</a>',
  '<a href="  javascript:window.__pwned=1">x</a>',
  '<a href="java&#x09;script:window.__pwned=1">x</a>',
  '<a href="&#106;avascript:window.__pwned=1">x</a>',
  '<a href="\u0001javascript:window.__pwned=1">x</a>',
  '<a href="data:text/html,<script>window.__pwned=1</script>">x</a>',
  '<a href="vbscript:x">x</a><a href="file:///etc/passwd">f</a><a href="//evil.example">e</a>',
  '<b onclick="window.__pwned=1" class="c" style="color:red" id="i" title="t">x</b>',
  '<div style="background:url(javascript:window.__pwned=1)" onmouseover="window.__pwned=1">x</div>',
  '<a href="https://x.de" onmouseover="window.__pwned=1" target="_blank" rel="opener" style="x">x</a>',
  '<iframe srcdoc="<script>window.__pwned=1</script>"></iframe>',
  '<math><mtext><table><mglyph><style><img src=x onerror="window.__pwned=1">',
  '<noscript><p title="</noscript><img src=x onerror=window.__pwned=1>">',
  '<template><script>window.__pwned=1</script></template>',
  '<scr<script>ipt>window.__pwned=1</script>',
  '"><script>window.__pwned=1</script><"',
  '<form action="javascript:window.__pwned=1"><input type=submit></form>',
  '<object data="x"></object><embed src="x"><base href="javascript:/">',
  '<meta http-equiv="refresh" content="0;url=javascript:window.__pwned=1">',
  '<a href="https://x.de">a<a href="javascript:window.__pwned=1">b</a></a>',
  '<![CDATA[<script>window.__pwned=1</script>]]><!--<script>window.__pwned=1</script>-->',
  '<a href="mailto:a@b.de?subject=&quot;><script>window.__pwned=1</script>">m</a>',
  '<xmp><script>window.__pwned=1</script></xmp><plaintext><img src=x onerror=window.__pwned=1>',
  '<details open ontoggle="window.__pwned=1">d</details><video><source onerror="window.__pwned=1"></video>',
  '<math><a xlink:href="javascript:window.__pwned=1">m</a></math>',
  '<svg><a href="javascript:window.__pwned=1"><text>t</text></a></svg>',
  '<span style="font-weight:bold" onfocus="window.__pwned=1" autofocus tabindex=1>f</span>',
  '<p><b>unclosed <i>nest <u>deep <a href="https://x.de">l',
  // nestings the parser builds only inside left-out elements
  '<a href="https://x.de">a<marquee><a href="https://y.de">b</a></marquee>c</a>',
  '<ul><li>a<table><tr><td><li>b</li></td></tr></table>c</li></ul>',
];

test('sanitizeHtml lets no script, handler, style, class or foreign link through a hostile input', async () => {
  assert.deepEqual(await checkHostile(HOSTILE), []);
  // A spot check that the hostile links kept their text and lost only the link.
  assert.equal(await page.evaluate(() => sanitizeHtml('<a href="javascript:alert(1)">x</a>')), 'x');
});

test('sanitizeHtml holds its rules for random mixtures of hostile fragments', async () => {
  const parts = [
    '<', '>', '</', '"', "'", '=', ' ', '\n', '&', '&#', ';', 'a', 'b', 'i', 'u', 'p', 'li', 'ul', 'br', 'div',
    'script', 'style', 'svg', 'math', 'img', 'href', 'src', 'onerror', 'javascript:', 'https:', 'x', '<!--',
    '-->', '<![CDATA[', ']]>', 'style="font-weight:bold"', 'window.__pwned=1', '<a href="', '<b>', '</b>',
    '<table>', '<template>', '<noscript>', '<textarea>', 'title', 'xmp', '\u00a0',
    // Named form controls shadow the properties of their form.
    '<form>', '</form>', '<input name="nodeName">', '<input name="childNodes">', '<input id="getAttribute">',
    '<fieldset name="nodeType">', '<select name="attributes">', '<img name="data">', 'name="', 'nodeName',
    'childNodes', 'getAttribute',
  ];
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
  const inputs = [];
  for (let n = 0; n < 400; n++) {
    let s = '';
    const len = 5 + (next() % 40);
    for (let k = 0; k < len; k++) s += parts[next() % parts.length];
    inputs.push(s);
  }
  assert.deepEqual(await checkHostile(inputs), []);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});
