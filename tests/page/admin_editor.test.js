// The snippet editor of the admin tab: name, folder, formatting, commits, paste, keys and the link dialog.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { snippet, folder, seed } = require('./lib/seed');
const { adminSuite, choose, adminPage, overview, settled } = require('./lib/admin');

const env = adminSuite();

const LONG = '<div>Zeile eins</div><div>' + 'x'.repeat(100) + '</div>';

function editorSeed() {
  const data = seed();
  data.library.folders = [
    folder('a', 'Allgemein', [
      snippet('s-text', 'Nur Text', 'a < b\nzwei', ''),
      snippet('s-span', 'Unsauber', 'Hallo', '<span style="color:red">Hallo</span>'),
      snippet('s-long', 'Lang', 'Zeile eins\n' + 'x'.repeat(100), LONG),
    ], [folder('a1', 'Intern', [snippet('s-int', 'Intern 1', 'i', 'i')], [])]),
    folder('b', 'Leer', [], []),
  ];
  return data;
}

// The admin page with one snippet open in the editor; Control is the shortcut key unless `platform` says macos.
async function editorPage(sid, opts = {}) {
  const platform = opts.platform || 'linux';
  const session = await adminPage(env, editorSeed(), { state: { platform }, clock: opts.clock });
  const { page } = session;
  await page.evaluate((id) => {
    S.aSelFolder = locateSnippet(lib().folders, id).folder.id;
    S.aSelSnippet = id;
    renderAdmin();
  }, sid);
  await page.waitForSelector('.snip-editor');
  return session;
}

const stored = (page, id) => page.evaluate((sid) => {
  const s = locateSnippet(lib().folders, sid).snippet;
  return { name: s.name, html: s.html, text: s.text };
}, id);
const areaHtml = (page) => page.evaluate(() => document.querySelector('.editor').innerHTML);

// Puts the area's content and a selection in it: `at` names the text node holding `needle` and the offsets in it
// (one offset for a caret).
async function place(page, html, needle, start, end = start) {
  await page.evaluate(([content, n, a, b]) => {
    const area = document.querySelector('.editor');
    area.innerHTML = content;
    area.focus();
    const walker = document.createTreeWalker(area, NodeFilter.SHOW_TEXT);
    let node;
    while ((node = walker.nextNode()) && !node.data.includes(n));
    const range = document.createRange();
    range.setStart(node, a);
    range.setEnd(node, b);
    const sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  }, [html, needle, start, end]);
}

// Leaves the area for the name field: the commit that follows stores the area's content.
const leave = (page) => page.click('.snip-editor input[type="text"]');

// Pastes into the area what a pasteboard offering `data` (type to value) gives.
const paste = (page, data) =>
  page.evaluate((d) => {
    const dt = new DataTransfer();
    for (const [type, value] of Object.entries(d)) dt.setData(type, value);
    const area = document.querySelector('.editor');
    area.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }, data);

test('layout: name, folder paths, tool titles by platform, the area filled from the html or the escaped text', async () => {
  for (const [platform, m] of [['macos', '⌘'], ['linux', 'Strg+']]) {
    const { page } = await editorPage('s-text', { platform });
    assert.equal(await page.inputValue('.snip-editor input[type="text"]'), 'Nur Text');
    assert.equal(await page.getAttribute('.snip-editor input[type="text"]', 'placeholder'), 'Name des Bausteins');
    assert.deepEqual(await page.locator('.snip-editor .field > span').allTextContents(), ['Name', 'Ordner']);
    assert.deepEqual(await page.locator('.snip-editor option').allTextContents(), ['Allgemein', 'Allgemein › Intern', 'Leer']);
    assert.equal(await page.inputValue('.snip-editor select'), 'a');
    const tools = await page.locator('.snip-editor .toolbar button').evaluateAll((bs) => bs.map((b) => [b.innerHTML, b.title]));
    assert.deepEqual(tools, [
      ['<b>F</b>', `Fett (${m}B)`],
      ['<i>K</i>', `Kursiv (${m}I)`],
      ['<u>U</u>', `Unterstrichen (${m}U)`],
      ['🔗 Link', `Link (${m}K)`],
      ['Tx', 'Formatierung der Markierung entfernen'],
      ['Einfügen', 'In die zuletzt benutzte App einfügen'],
    ]);
    assert.equal(await areaHtml(page), 'a &lt; b<br>zwei');
    assert.equal(await page.getAttribute('.editor', 'spellcheck'), 'true');
    assert.equal(await page.locator('.editor-col .sharebox-title').textContent(), 'Diesen Baustein einzeln freigeben für');
    await page.context().close();
  }
});

test('commit: 300 ms after the last input, at once on leaving the area even without typing; the row follows', async () => {
  const { page } = await editorPage('s-long', { clock: true });
  await page.clock.pauseAt(new Date('2026-01-05T09:00:00Z'));
  await page.click('.editor');
  await page.keyboard.press('Control+Home');
  await page.keyboard.type('A');
  await page.clock.runFor(200);
  await page.keyboard.type('B');
  await page.clock.runFor(200);
  assert.equal((await stored(page, 's-long')).html, LONG, 'not yet: the second key restarted the delay');
  assert.equal(await page.evaluate(() => S.saveState), 'saved');
  await page.clock.runFor(120);
  const s = await stored(page, 's-long');
  assert.equal(s.html, '<div>ABZeile eins</div><div>' + 'x'.repeat(100) + '</div>');
  assert.equal(s.text, 'ABZeile eins\n' + 'x'.repeat(100));
  assert.equal(await page.locator('.snip-row.selected .item-preview').textContent(), ('ABZeile eins ' + 'x'.repeat(100)).slice(0, 80));
  assert.equal(await page.evaluate(() => S.saveState), 'dirty');
  await page.context().close();

  // Only entering and leaving: the cleaned content is stored and the library marked changed.
  const other = await editorPage('s-span');
  await other.page.click('.editor');
  await leave(other.page);
  assert.equal((await stored(other.page, 's-span')).html, 'Hallo');
  assert.equal(await other.page.evaluate(() => S.saveState), 'dirty');
  await settled(other.page);
  const server = await overview(other.api);
  assert.equal(server.library.folders[0].snippets[1].html, 'Hallo');
});

test('name: every input is stored and shown in the row; an emptied field stores "Ohne Namen", blanks stay', async () => {
  const { page, api } = await editorPage('s-text');
  const name = '.snip-editor input[type="text"]';
  const row = '.snip-row.selected .f-name';
  for (const [typed, want] of [['Neu', 'Neu'], ['', 'Ohne Namen'], ['   ', '   ']]) {
    await page.fill(name, typed);
    assert.equal((await stored(page, 's-text')).name, want, JSON.stringify(typed));
    assert.equal(await page.locator(row).textContent(), want);
    assert.equal(await page.inputValue(name), typed, 'the field keeps what was typed');
    assert.equal(await page.evaluate(() => document.activeElement.type), 'text', 'not redrawn: the field keeps the focus');
  }
  await page.fill(name, '');
  await choose(page, '.admin .folder-row:has-text("Allgemein")');
  await choose(page, '.snip-row:has-text("Ohne Namen")');
  // Both rows were selected already, so the redraw that follows the clicks' save is what to wait for.
  await page.waitForFunction((sel) => document.querySelector(sel).value !== '', name);
  assert.equal(await page.inputValue(name), 'Ohne Namen');
  assert.equal((await overview(api)).library.folders[0].snippets[0].name, 'Ohne Namen');
});

test('choosing another folder moves the snippet to its end, selects that folder and keeps the snippet', async () => {
  const { page, api } = await editorPage('s-text');
  await page.selectOption('.snip-editor select', 'a1');
  assert.equal(await page.locator('.admin .folder-row.selected .f-name').textContent(), 'Intern');
  assert.deepEqual(await page.locator('.snip-row .f-name').allTextContents(), ['Intern 1', 'Nur Text']);
  assert.equal(await page.locator('.snip-row.selected .f-name').textContent(), 'Nur Text');
  assert.equal(await page.inputValue('.snip-editor select'), 'a1');
  await settled(page);
  const [a] = (await overview(api)).library.folders;
  assert.deepEqual(a.snippets.map((s) => s.id), ['s-span', 's-long']);
  assert.deepEqual(a.subfolders[0].snippets.map((s) => s.id), ['s-int', 's-text']);
});

test('paste: office HTML keeps only the subset, plain text its line breaks, an empty pasteboard nothing', async () => {
  const { page } = await editorPage('s-text');
  const OFFICE =
    '<html xmlns:o="urn:schemas-microsoft-com:office:office"><head><style>p.MsoNormal{margin:0}</style></head><body>' +
    '<p class="MsoNormal" style="margin:0"><span style="font-family:Calibri;color:#1F497D">Sehr <b>geehrte</b> ' +
    '<span style="font-style:italic">Damen</span></span><o:p></o:p></p>' +
    '<ul><li><a href="https://beispiel.de" style="color:blue">Link</a></li></ul><img src="x.png"><script>alert(1)</script></body></html>';
  // A word processor's list whose items hold paragraphs, and a web page's table row.
  const LETTER =
    '<html><head><meta http-equiv="content-type" content="text/html; charset=utf-8"/><style>p { margin-bottom: 0.25cm }</style>' +
    '</head><body lang="de-DE" dir="ltr"><p style="margin-bottom: 0cm">Bitte mitbringen:</p><ul><li><p style="margin-bottom: 0cm">' +
    '\u00c4pfel</p></li><li><p style="margin-bottom: 0cm"><b>Birnen</b></p></li></ul></body></html>';
  const TABLE = '<meta charset="utf-8"><table><tbody><tr><td>Januar</td><td>Februar</td><td>M\u00e4rz</td></tr></tbody></table>';
  // [pasteboard, stored html, stored text when it is checked]
  const cases = [
    [{ 'text/html': OFFICE, 'text/plain': 'Sehr geehrte Damen' }, '<div>Sehr <b>geehrte</b> <i>Damen</i></div><ul><li><a href="https://beispiel.de">Link</a></li></ul>'],
    [
      { 'text/html': LETTER },
      '<div>Bitte mitbringen:</div><ul><li><div>\u00c4pfel</div></li><li><div><b>Birnen</b></div></li></ul>',
      'Bitte mitbringen:\n\u2022 \u00c4pfel\n\u2022 Birnen',
    ],
    [{ 'text/html': TABLE }, '<div><div>Januar Februar M\u00e4rz</div></div>', 'Januar Februar M\u00e4rz'],
    [{ 'text/plain': 'Zeile 1\r\nZeile <2>' }, 'Zeile 1<br>Zeile &lt;2&gt;'],
    [{ 'text/html': '', 'text/plain': 'nur Text' }, 'nur Text'],
    [{}, ''],
  ];
  for (const [data, want, text] of cases) {
    await page.evaluate(() => {
      const area = document.querySelector('.editor');
      area.innerHTML = '';
      area.focus();
    });
    await paste(page, data);
    await leave(page);
    const got = await stored(page, 's-text');
    assert.equal(got.html, want, JSON.stringify(data));
    if (text !== undefined) assert.equal(got.text, text, JSON.stringify(data));
  }
});

// Should the cleaner ever fail (made to throw here), nothing is lost: a paste is not inserted, a commit leaves the
// snippet as it was and marks nothing for saving, and each says so. The edit stays in the area and is stored by
// the first commit that can clean it.
test('a paste or a commit that cannot be cleaned shows an error and changes neither the area nor the snippet', async () => {
  const { page } = await editorPage('s-long');
  await place(page, LONG, 'Zeile', 0);
  await page.evaluate(() => {
    window.workingCleaner = window.sanitizeHtml;
    window.sanitizeHtml = () => {
      throw new RangeError('Invalid string length');
    };
  });
  await paste(page, { 'text/html': '<p>eingefügt</p>', 'text/plain': 'eingefügt' });
  assert.deepEqual(await h.toastState(page), [false, 'toast error',
    'Einfügen nicht möglich: Der Inhalt der Zwischenablage ließ sich nicht übernehmen. Der Text bleibt unverändert.']);
  assert.equal(await areaHtml(page), LONG);

  await page.evaluate(() => (document.getElementById('toast').hidden = true));
  await page.keyboard.type('Neu ');
  await leave(page);
  assert.deepEqual(await h.toastState(page), [false, 'toast error',
    'Die Änderung am Text konnte nicht übernommen werden. Der Baustein behält seinen bisherigen Text.']);
  assert.deepEqual(await stored(page, 's-long'), { name: 'Lang', html: LONG, text: 'Zeile eins\n' + 'x'.repeat(100) });
  assert.equal(await page.evaluate(() => S.saveState), 'saved');

  await page.evaluate(() => (window.sanitizeHtml = window.workingCleaner));
  await page.click('.editor');
  await leave(page);
  assert.equal((await stored(page, 's-long')).html, '<div>Neu Zeile eins</div><div>' + 'x'.repeat(100) + '</div>');
});

test('keys: the modifier with B, I, U formats (Shift or not), with K opens the link dialog; the rest passes', async () => {
  const { page } = await editorPage('s-text');
  const cases = [
    ['Control+b', '<b>abc</b>'],
    ['Control+Shift+B', '<b>abc</b>'],
    ['Control+i', '<i>abc</i>'],
    ['Control+u', '<u>abc</u>'],
    ['Alt+b', 'abc'],
  ];
  for (const [key, want] of cases) {
    await place(page, 'abc', 'abc', 0, 3);
    await page.keyboard.press(key);
    await leave(page);
    assert.equal((await stored(page, 's-text')).html, want, key);
  }
  // Shift with the modifier still toggles: bold on, then off again.
  await place(page, 'abc', 'abc', 0, 3);
  await page.keyboard.press('Control+Shift+B');
  await page.keyboard.press('Control+Shift+B');
  await leave(page);
  assert.equal((await stored(page, 's-text')).html, 'abc');

  // The formatting buttons keep the area's selection: bold by the button, then cleared by "Tx" with the link.
  await place(page, 'ab <a href="https://x.de">cd</a>', 'ab', 0, 2);
  await page.click('.snip-editor button[title^="Fett"]');
  await leave(page);
  assert.equal((await stored(page, 's-text')).html, '<b>ab</b> <a href="https://x.de">cd</a>');
  await page.evaluate(() => {
    const area = document.querySelector('.editor');
    area.focus();
    getSelection().selectAllChildren(area);
  });
  await page.click('.snip-editor button[title^="Formatierung"]');
  await leave(page);
  assert.equal((await stored(page, 's-text')).html, 'ab cd');

  await place(page, 'abc', 'abc', 1);
  await page.keyboard.press('Control+k');
  await page.waitForSelector('.modal');
  assert.equal(await page.locator('.modal h3').textContent(), 'Link einfügen');
  await page.keyboard.press('Escape');
});

test('normalizeUrl: trims, keeps the four schemes in any case, makes mail and web addresses', async () => {
  const { page } = await editorPage('s-text');
  const cases = [
    ['', ''],
    ['   ', ''],
    [' www.beispiel.de ', 'https://www.beispiel.de'],
    ['http://a.de', 'http://a.de'],
    ['HTTPS://A.de', 'HTTPS://A.de'],
    ['TEL:+49 30 1234', 'TEL:+49 30 1234'],
    ['MailTo:a@b.de', 'MailTo:a@b.de'],
    ['max@beispiel.de', 'mailto:max@beispiel.de'],
    ['beispiel.de/team@home', 'https://beispiel.de/team@home'],
    ['javascript:alert(1)', 'https://javascript:alert(1)'],
  ];
  const got = await page.evaluate((cs) => cs.map(([u]) => normalizeUrl(u)), cases);
  assert.deepEqual(got, cases.map(([, want]) => want));
});

// [what, area content, text node, start, end, dialog title, field filled with, typed (null: cancel), stored html]
const LINKS = [
  ['caret, new web address', 'Hallo Welt', 'Hallo', 6, 6, 'Link einfügen', '', 'www.beispiel.de',
    'Hallo <a href="https://www.beispiel.de">www.beispiel.de</a>Welt'],
  ['caret, mail address, value trimmed and escaped', 'ab', 'ab', 1, 1, 'Link einfügen', '', ' a<b@c.de ',
    'a<a href="mailto:a&lt;b@c.de">a&lt;b@c.de</a>b'],
  ['caret, address with quote and entity kept as typed', 'ab', 'ab', 2, 2, 'Link einfügen', '', 'x.de/?q="1"&lt;',
    'ab<a href="https://x.de/?q=&quot;1&quot;&amp;lt;">x.de/?q="1"&amp;lt;</a>'],
  ['selection, phone in capitals', 'Ruf an', 'Ruf', 4, 6, 'Link für den markierten Text', '', 'TEL:+49 30 1',
    'Ruf <a href="TEL:+49 30 1">an</a>'],
  ['caret in a link, new address', 'x <a href="https://alt.de">Seite</a>', 'Seite', 2, 2, 'Link für den markierten Text',
    'https://alt.de', 'neu.de', 'x <a href="https://neu.de">Seite</a>'],
  ['caret in a link, emptied: the whole link goes, its text stays', 'x <a href="https://alt.de">Seite</a> y', 'Seite', 2, 2,
    'Link für den markierten Text', 'https://alt.de', '', 'x Seite y'],
  ['caret in plain text, empty: nothing changes', 'x <a href="https://alt.de">Seite</a>', 'x', 1, 1, 'Link einfügen', '', '',
    'x <a href="https://alt.de">Seite</a>'],
  ['selection over a link, empty: the link goes', 'x <a href="https://alt.de">Seite</a>', 'x', 0, 1,
    'Link für den markierten Text', '', '', 'x Seite'],
  ['cancelled', 'Hallo', 'Hallo', 1, 3, 'Link für den markierten Text', '', null, 'Hallo'],
];

test('the link dialog: title, filled field and the effect of each address on caret, selection and link', async () => {
  const { page } = await editorPage('s-text');
  for (const [what, html, needle, start, end, title, filled, typed, want] of LINKS) {
    // "selection over a link" spans from x to the end of the area.
    if (what.startsWith('selection over')) {
      await page.evaluate((content) => {
        const area = document.querySelector('.editor');
        area.innerHTML = content;
        area.focus();
        getSelection().selectAllChildren(area);
      }, html);
    } else {
      await place(page, html, needle, start, end);
    }
    await page.click('.snip-editor button[title^="Link"]');
    await page.waitForSelector('.modal');
    assert.equal(await page.locator('.modal h3').textContent(), title, what);
    assert.equal(await page.inputValue('.modal input'), filled, what);
    assert.equal(await page.locator('.modal small').textContent(), 'Leer lassen, um den Link zu entfernen.');
    assert.equal(await page.locator('.modal .btn.primary').textContent(), 'Übernehmen');
    if (typed === null) {
      await page.keyboard.press('Escape');
    } else {
      await page.fill('.modal input', typed);
      await page.keyboard.press('Enter');
    }
    await page.waitForFunction(() => !document.querySelector('.overlay'));
    await leave(page);
    assert.equal((await stored(page, 's-text')).html, want, what);
  }
});

test('the link button outside the area shows the hint toast and no dialog', async () => {
  const { page } = await editorPage('s-text');
  // The focus in the name field: the selection lies outside the area.
  await page.click('.snip-editor input[type="text"]');
  await page.click('.snip-editor button[title^="Link"]');
  assert.equal(await page.locator('.modal').count(), 0);
  assert.deepEqual(await h.toastState(page), [false, 'toast info', 'Bitte zuerst im Text die Stelle anklicken oder Text markieren.']);
});

test('"Einfügen" commits what was just typed and inserts the snippet', async () => {
  const { page } = await editorPage('s-text');
  await place(page, 'Neu', 'Neu', 3);
  await page.keyboard.type('er Text');
  await page.click('.snip-editor button:text("Einfügen")');
  assert.deepEqual(await h.calls(page, 'insert_html'), [{ cmd: 'insert_html', args: { html: 'Neuer Text', text: 'Neuer Text' } }]);
  assert.equal((await stored(page, 's-text')).html, 'Neuer Text');
});
