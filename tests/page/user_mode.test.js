// The main shell in user mode: folder tree, search, insertion and copying, keys, menu, pin and status bar.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { snippet, folder } = require('./lib/seed');

let ui;
let browser;
let offline;

const LONG = 'Zeile eins\n\n\tZeile   zwei ' + 'x'.repeat(600);

const TREE = [
  folder(
    'a',
    'Allgemein',
    [
      snippet('s1', 'Begrüßung', 'Guten Tag,\nvielen Dank.', '<b>Guten Tag</b>'),
      snippet('s2', 'Rückruf', 'Wir RUFEN zurück.', '<span class="x">Rückruf</span>'),
      snippet('s3', 'Nur HTML', '', '<div>Erste</div><div>Zweite <i>Zeile</i></div>'),
    ],
    [
      folder('a1', 'Intern', [snippet('s4', 'Urlaub', 'Ich bin im Urlaub.', 'Urlaub')], [
        folder('a11', 'Tief', [snippet('s5', 'Lang', LONG, '')], []),
        folder('a12', 'Leer', [], []),
      ]),
      folder(
        'a2',
        'Drei und zwei',
        [snippet('s6', 'x1', 'eins', ''), snippet('s7', 'x2', 'zwei', ''), snippet('s8', 'x3', 'drei', '')],
        [folder('a21', 'u1', [], []), folder('a22', 'u2', [], [])],
      ),
    ],
  ),
  folder('b', 'Buchhaltung', [snippet('s9', 'Mahnung', 'Bitte zahlen Sie.', '')]),
];

before(async () => {
  [ui, browser, offline] = await Promise.all([h.serveUi(), h.launchBrowser(), h.closedPortUrl()]);
});

after(async () => {
  await browser.close();
  ui.close();
});

// The main shell for a user whose server cannot be reached: the library is the one the program holds.
async function shell(opts = {}) {
  const page = await h.openPage(browser, ui, {
    state: Object.assign({ server: offline, token: 'gespeichert', folders: TREE }, opts.state || {}),
    fail: opts.fail,
    viewport: opts.viewport,
    clock: opts.clock,
  });
  await page.waitForSelector('.shell');
  return page;
}

const names = (page, sel) => page.locator(sel).allTextContents();
const hits = (page) => names(page, '.items .item:not(.folder) .item-title');

test('the folder tree, the selected folder with its subfolders, counts and snippets', async () => {
  const page = await shell();
  const rows = await page.locator('.folder-row').evaluateAll((els) =>
    els.map((e) => [e.querySelector('.f-icon').textContent, e.querySelector('.f-name').textContent, e.style.paddingLeft, e.classList.contains('selected')]));
  assert.deepEqual(rows, [
    ['🗂', 'Allgemein', '10px', true],
    ['📁', 'Intern', '26px', false],
    ['📁', 'Tief', '42px', false],
    ['📁', 'Leer', '42px', false],
    ['📁', 'Drei und zwei', '26px', false],
    ['📁', 'u1', '42px', false],
    ['📁', 'u2', '42px', false],
    ['🗂', 'Buchhaltung', '10px', false],
  ]);
  assert.equal(await page.locator('.crumb').textContent(), 'Allgemein');
  assert.deepEqual(await names(page, '.item.folder .item-title'), ['📁 Intern', '📁 Drei und zwei']);
  assert.deepEqual(await names(page, '.item.folder .item-preview'), ['1 Baustein, 2 Unterordner', '3 Bausteine, 2 Unterordner']);
  assert.deepEqual(await hits(page), ['Begrüßung', 'Rückruf', 'Nur HTML']);
  assert.equal(await page.locator('.item-path').count(), 0);

  await page.click('.item.folder:has-text("Intern")');
  assert.equal(await page.locator('.crumb').textContent(), 'Allgemein › Intern');
  assert.deepEqual(await names(page, '.item.folder .item-preview'), ['1 Baustein', '0 Bausteine']);
  assert.equal(await page.locator('.folder-row.selected .f-name').textContent(), 'Intern');

  await page.click('.folder-row:has-text("Leer")');
  assert.equal(await page.locator('.items .empty.small').textContent(), 'Dieser Ordner ist leer.');
  assert.equal(await page.locator('.crumb').textContent(), 'Allgemein › Intern › Leer');

  // Preview and tooltip: white space runs become one space, cut to 160 and 400 characters.
  await page.click('.folder-row:has-text("Tief")');
  const row = page.locator('.item:has-text("Lang")');
  assert.equal(await row.getAttribute('title'), LONG.slice(0, 400));
  const preview = await row.locator('.item-preview').textContent();
  assert.equal(preview, ('Zeile eins Zeile zwei ' + 'x'.repeat(600)).slice(0, 160));
  assert.deepEqual(page.pageErrors, []);
});

test('search: trimmed, lower-cased substring of name or plain text, hits in tree order with their path', async () => {
  const page = await shell();
  const cases = [
    ['   ', null],
    ['guten tag', ['Begrüßung']],
    ['  GUTEN TAG  ', ['Begrüßung']],
    ['gutentag', []],
    ['rufen', ['Rückruf']],
    ['begrüßung', ['Begrüßung']],
    ['begrüssung', []],
    ['ruckruf', []],
    ['intern', []],
    ['buchhaltung', []],
    ['span', []],
    ['erste', []],
    ['ur', ['Rückruf', 'Nur HTML', 'Urlaub']],
    ['e', ['Begrüßung', 'Rückruf', 'Lang', 'x1', 'x2', 'x3', 'Mahnung']],
  ];
  for (const [query, want] of cases) {
    await page.fill('#search', query);
    if (want === null) {
      assert.equal(await page.locator('.crumb').count(), 1, `"${query}" counts as no query`);
      assert.equal(await page.locator('.folder-row.selected').count(), 1);
      continue;
    }
    assert.deepEqual(await hits(page), want, `query "${query}"`);
    assert.equal(await page.locator('.folder-row.selected').count(), 0);
    if (!want.length) assert.equal(await page.locator('.items .empty.small').textContent(), 'Nichts gefunden.');
  }
  await page.fill('#search', 'urlaub');
  assert.deepEqual(await names(page, '.item-path'), ['Allgemein › Intern']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  assert.equal(await page.evaluate(() => S.search), 'urlaub');

  // A folder row ends the search and shows that folder.
  await page.click('.folder-row:has-text("Buchhaltung")');
  assert.equal(await page.inputValue('#search'), '');
  assert.equal(await page.locator('.crumb').textContent(), 'Buchhaltung');
  assert.deepEqual(await hits(page), ['Mahnung']);
});

test('a library event redraws the shell, keeps the search text and falls back to the first folder', async () => {
  const page = await shell();
  await page.click('.folder-row:has-text("Buchhaltung")');
  await page.fill('#search', 'mahn');
  await h.emit(page, 'library', [folder('n', 'Neu', [snippet('m', 'Mahnstufe', '2')])]);
  await page.waitForFunction(() => S.folders.length === 1 && document.querySelector('.f-name').textContent === 'Neu');
  assert.equal(await page.inputValue('#search'), 'mahn');
  assert.deepEqual(await hits(page), ['Mahnstufe']);
  await page.fill('#search', '');
  assert.equal(await page.locator('.folder-row.selected .f-name').textContent(), 'Neu');
  assert.equal(await page.evaluate(() => S.selFolder), 'n');

  await h.emit(page, 'library', []);
  await page.waitForSelector('.empty-icon');
  assert.equal(await page.locator('#body .empty p').textContent(), 'Dir wurden noch keine Bausteine freigegeben.');
  await page.evaluate(() => { S.user.isAdmin = true; renderUseBody(); });
  assert.equal(await page.locator('#body .empty p').textContent(),
    'Noch keine Bausteine. Leg sie unter „Verwalten“ an oder übernimm deine bisherigen Bausteine.');
});

test('a click inserts, the two buttons copy without inserting; texts come from the html when missing', async () => {
  const page = await shell();
  await page.click('.item:has-text("Begrüßung") .item-title');
  await page.click('.item:has-text("Nur HTML") .item-title');
  assert.deepEqual((await h.calls(page, 'insert_html')).map((c) => c.args), [
    { html: '<b>Guten Tag</b>', text: 'Guten Tag,\nvielen Dank.' },
    { html: '<div>Erste</div><div>Zweite <i>Zeile</i></div>', text: 'Erste\nZweite Zeile' },
  ]);
  assert.equal(await page.locator('#toast').isVisible(), false);

  const row = page.locator('.item:has-text("Nur HTML")');
  await row.hover();
  await row.locator('button:text("Kopieren")').click();
  assert.equal(await page.locator('#toast').textContent(), 'Kopiert – mit Formatierung.');
  await row.locator('button:text("Text")').click();
  assert.equal(await page.locator('#toast').textContent(), 'Als reiner Text kopiert.');
  assert.equal(await page.getAttribute('#toast', 'class'), 'toast info');
  assert.deepEqual((await h.calls(page, 'copy_html')).map((c) => c.args), [
    { html: '<div>Erste</div><div>Zweite <i>Zeile</i></div>', text: 'Erste\nZweite Zeile', plain: false },
    { html: '<div>Erste</div><div>Zweite <i>Zeile</i></div>', text: 'Erste\nZweite Zeile', plain: true },
  ]);
  assert.equal((await h.calls(page, 'insert_html')).length, 2);
  assert.equal(await row.locator('button:text("Kopieren")').getAttribute('title'), 'Mit Formatierung kopieren');
  assert.equal(await row.locator('button:text("Text")').getAttribute('title'), 'Ohne Formatierung kopieren');
});

test('failed insertion, copy and menu insertion show their error texts', async () => {
  const denied = 'Bitte erlaube „Schnipselhort“ unter Systemeinstellungen → Datenschutz & Sicherheit → Bedienungshilfen. Der Text liegt bereits in der Zwischenablage (⌘V).';
  const page = await shell({ fail: { insert_html: denied, copy_html: 'clipboard unavailable' }, clock: true });
  await page.clock.pauseAt(new Date('2026-01-05T09:00:00Z'));
  const toastState = () => h.toastState(page);

  await page.click('.item:has-text("Rückruf") .item-title');
  await page.waitForFunction(() => !document.getElementById('toast').hidden);
  assert.deepEqual(await toastState(), [false, 'toast error', denied]);
  await page.clock.runFor(9900);
  assert.equal((await toastState())[0], false);
  await page.clock.runFor(200);
  assert.equal((await toastState())[0], true);

  const row = page.locator('.item:has-text("Rückruf")');
  await row.hover();
  await row.locator('button:text("Text")').click();
  await page.waitForFunction(() => !document.getElementById('toast').hidden);
  assert.deepEqual(await toastState(), [false, 'toast error', 'clipboard unavailable']);
  await page.clock.runFor(6900);
  assert.equal((await toastState())[0], false);
  await page.clock.runFor(200);
  assert.equal((await toastState())[0], true);

  await h.emit(page, 'paste-error', 'Zwischenablage nicht erreichbar');
  await page.clock.runFor(1);
  await page.waitForFunction(() => !document.getElementById('toast').hidden);
  assert.deepEqual(await toastState(), [false, 'toast error', 'Zwischenablage nicht erreichbar']);
  await page.clock.runFor(9900);
  assert.equal((await toastState())[0], false);
});

test('Escape hides the window only for a signed-in user in user mode', async () => {
  const page = await shell();
  await page.focus('#search');
  await page.keyboard.press('Escape');
  assert.equal((await h.calls(page, 'hide_main')).length, 1);

  await page.evaluate(() => { S.mode = 'admin'; });
  await page.keyboard.press('Escape');
  assert.equal((await h.calls(page, 'hide_main')).length, 1);
  await page.evaluate(() => { S.mode = 'use'; });

  // The password view of a signed-in user hides too.
  await page.click('button[title="Menü"]');
  await page.click('.pop-item:text("Passwort ändern")');
  await page.keyboard.press('Escape');
  assert.equal((await h.calls(page, 'hide_main')).length, 2);

  const signedOut = await h.openPage(browser, ui, { state: { server: offline } });
  await signedOut.waitForSelector('form.card.login');
  await signedOut.keyboard.press('Escape');
  assert.deepEqual(await h.calls(signedOut, 'hide_main'), []);
});

test('the search shortcut is Command-F on macOS and Control-F elsewhere', async () => {
  for (const [platform, key, other, placeholder] of [
    ['macos', 'Meta', 'Control', 'Suchen … (⌘F)'],
    ['linux', 'Control', 'Meta', 'Suchen … (Strg+F)'],
  ]) {
    const page = await shell({ state: { platform } });
    assert.equal(await page.getAttribute('#search', 'placeholder'), placeholder);
    await page.fill('#search', 'gruß');
    await page.click('.brand');
    await page.keyboard.press(`${other}+f`);
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'search', `${platform}: ${other}+F`);
    await page.keyboard.press(`${key}+Shift+F`);
    const sel = await page.evaluate(() => [document.activeElement.id, document.activeElement.selectionStart, document.activeElement.selectionEnd]);
    assert.deepEqual(sel, ['search', 0, 4], `${platform}: ${key}+Shift+F`);
    await page.click('.brand');
    await page.keyboard.press(`${key}+f`);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search', `${platform}: ${key}+F`);
  }
});

test('pin button, pinned event, refresh, focus and the status bar', async () => {
  const page = await shell({ state: { status: 'ok' } });
  const status = () => page.locator('#status span').first();
  assert.equal(await status().textContent(), 'Klick auf einen Baustein fügt ihn dort ein, wo du gerade schreibst.');
  assert.equal(await status().getAttribute('class'), null);

  await page.click('#pinBtn');
  assert.deepEqual((await h.calls(page, 'set_pinned')).map((c) => c.args), [{ on: true }]);
  await page.waitForSelector('#pinBtn.active');
  assert.equal(await status().textContent(), 'Fenster ist angepinnt. Klick auf einen Baustein fügt ihn ein.');
  // The program pins from its own menu too.
  await h.emit(page, 'pinned', false);
  await page.waitForSelector('#pinBtn:not(.active)');
  assert.equal(await status().textContent(), 'Klick auf einen Baustein fügt ihn dort ein, wo du gerade schreibst.');

  await h.emit(page, 'sync-status', 'offline');
  await page.waitForSelector('#status .warn');
  assert.equal(await status().textContent(), '⚠ Keine Verbindung zum Server – gespeicherte Bausteine werden angezeigt.');
  await h.emit(page, 'sync-status', 'password');
  await page.waitForSelector('#status span:not(.warn):not(.muted)');

  await page.click('button[title="Aktualisieren"]');
  assert.equal((await h.calls(page, 'sync_now')).length, 1);
  await page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));
  assert.equal((await h.calls(page, 'sync_now')).length, 2);

  await page.evaluate(() => { S.user = { username: 'anna', displayName: '' }; renderStatus(); });
  assert.equal(await page.locator('#status .muted').textContent(), 'anna');
});

test('the menu: one at a time, the start-at-log-in box, closing by a click outside, quit', async () => {
  const page = await shell({ state: { autostart: true }, fail: { set_autostart: 'launch agent not writable' } });
  await page.click('button[title="Menü"]');
  await page.click('button[title="Menü"]');
  assert.equal(await page.locator('.popover').count(), 1);
  assert.deepEqual(await names(page, '.popover .pop-item'),
    ['Passwort ändern', 'Beim Anmelden am Computer starten', 'Abmelden', 'App beenden']);
  const box = page.locator('.popover input[type="checkbox"]');
  await page.waitForFunction(() => document.querySelector('.popover input[type="checkbox"]').checked);
  // The menu sits under its button, right edges aligned.
  const [btn, menu] = await Promise.all([page.locator('button[title="Menü"]').boundingBox(), page.locator('.popover').boundingBox()]);
  assert.equal(Math.round(menu.y), Math.round(btn.y + btn.height + 6));
  assert.equal(Math.round(menu.x + menu.width), Math.round(btn.x + btn.width));

  await box.click();
  assert.deepEqual((await h.calls(page, 'set_autostart')).map((c) => c.args), [{ on: false }]);
  await page.waitForFunction(() => !document.getElementById('toast').hidden);
  assert.equal(await page.locator('#toast').textContent(), 'launch agent not writable');
  assert.equal(await box.isChecked(), false);
  assert.equal(await page.locator('.popover').count(), 1);

  await page.mouse.click(300, 300);
  assert.equal(await page.locator('.popover').count(), 0);

  await page.click('button[title="Menü"]');
  await page.click('.pop-item:text("App beenden")');
  assert.equal(await page.locator('.popover').count(), 0);
  assert.equal((await h.calls(page, 'quit_app')).length, 1);
});

test('a failing get_autostart leaves the box unticked', async () => {
  const page = await shell({ fail: { get_autostart: 'no' } });
  await page.click('button[title="Menü"]');
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'get_autostart'));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(await page.locator('.popover input[type="checkbox"]').isChecked(), false);
});

test('thousands of hits: the window fills at once, then every hit follows in tree order; a newer view drops the rest', async () => {
  // 3,000 snippets: each top-level folder holds 700 and a subfolder of 300, which come after them in tree order.
  const many = (prefix, n) => Array.from({ length: n }, (_, i) => snippet(`${prefix}-${i}`, `Vorlage ${prefix} ${i}`, `Text ${i}`));
  const tree = ['a', 'b', 'c'].map((f) => folder(f, `Ordner ${f}`, many(f, 700), [folder(`${f}1`, `Unter ${f}`, many(`${f}1`, 300), [])]));
  const all = tree.flatMap((f) => [...f.snippets, ...f.subfolders[0].snippets]).map((s) => s.name);
  const page = await shell({ state: { folders: tree }, viewport: { width: 620, height: 400 } });
  const type = (text) => page.evaluate((t) => {
    const box = document.getElementById('search');
    box.value = t;
    box.dispatchEvent(new InputEvent('input'));
    // What the keystroke itself drew (a list it replaced may still be on its way out): rows down to the bottom of
    // the list's visible area, and how many.
    const rows = document.querySelectorAll('.cols:not(.retired) .items .item');
    const pane = document.querySelector('.items').getBoundingClientRect();
    const seen = document.elementFromPoint(pane.left + pane.width / 2, pane.top + pane.height / 2);
    if (seen.closest('.retired')) return [false, 'a replaced list shows'];
    return [rows.length > 0 && rows[rows.length - 1].getBoundingClientRect().bottom >= pane.bottom, rows.length];
  }, text);
  // Every row in, and none after that; a replaced long list is gone from the page too.
  const settled = async (want) => {
    await page.waitForFunction((n) => document.querySelectorAll('.items .item').length === n && !document.querySelector('.retired'), want.length, { timeout: 20000 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));
    assert.deepEqual(await names(page, '.items .item-title'), want);
  };

  const [filled, drawn] = await type('vorlage');
  assert.equal(filled, true, 'the first screenful comes with the keystroke');
  assert.ok(drawn < 200, `the keystroke drew ${drawn} rows; the others follow it`);
  await settled(all);
  assert.deepEqual(await page.locator('.item-path').evaluateAll((els) => [els[0].textContent, els[700].textContent, els[2999].textContent]),
    ['Ordner a', 'Ordner a › Unter a', 'Ordner c › Unter c']);
  // The end of the list can be scrolled to, and its last card is drawn there.
  const last = await page.evaluate(async () => {
    const items = document.querySelector('.items');
    for (let i = 0; i < 5; i++) {
      items.scrollTop = items.scrollHeight;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    }
    const cards = items.querySelectorAll('.item');
    const card = cards[cards.length - 1];
    const [box, pane] = [card.getBoundingClientRect(), items.getBoundingClientRect()];
    return [card.checkVisibility({ contentVisibilityAuto: true }), box.top >= pane.top && box.bottom <= pane.bottom + 1];
  });
  assert.deepEqual(last, [true, true]);

  // Typing on while rows still go in: only the newest query's hits remain.
  await type('vorlage');
  assert.deepEqual(await type('vorlage b'), [true, 10]);
  await settled(all.filter((n) => n.startsWith('Vorlage b')));
  await type('vorlage');
  await page.click('.folder-row:has-text("Unter c")');
  await settled(all.filter((n) => n.startsWith('Vorlage c1 ')));
  assert.equal(await page.inputValue('#search'), '');
  // A folder of 700 snippets and a subfolder fills the same way.
  await page.click('.folder-row:has-text("Ordner a")');
  await settled(['📁 Unter a', ...all.slice(0, 700)]);
  assert.deepEqual(page.pageErrors, []);
});

test('a window without height yet (drawn while hidden) still gets every hit, without a script error', async () => {
  const many = Array.from({ length: 50 }, (_, i) => snippet(`s-${i}`, `Vorlage ${i}`, `Text ${i}`));
  const page = await shell({ state: { folders: [folder('a', 'Ordner a', many, [])] } });
  assert.equal(await page.evaluate(() => {
    Object.defineProperty(window, 'innerHeight', { get: () => 0 });
    return window.innerHeight;
  }), 0);
  await page.fill('#search', 'vorlage');
  await page.waitForFunction(() => document.querySelectorAll('.items .item').length === 50, null, { timeout: 5000 });
  assert.deepEqual(page.pageErrors, []);
});
