// The import of the former Mac application's library in admin mode: where the file comes from, what its folders
// and snippets become, the two dialogs, the save and the toast that reports it.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { seed, login } = require('./lib/seed');
const { adminSuite, adminPage, puts, hold, overview } = require('./lib/admin');
const { rtfDocument, base64, legacyLibrary } = require('./lib/legacy');

const env = adminSuite();

// The file dialog's key for typing a path: ⇧⌘G on macOS, Strg+L in the Linux desktop's file chooser.
const chooseText = (key) =>
  'Wähle die Datei „bausteine.json“ der alten Mac-App aus. Sie liegt unter ~/Library/Application Support/Schnipselhort/ ' +
  `(im Dateidialog ${key} drücken und den Pfad einfügen).`;
const found = (f, s) =>
  `Gefunden: ${f} Ordner und ${s} Bausteine. Sie werden zusätzlich zu den vorhandenen angelegt und sind zunächst für niemanden freigegeben.`;

// The open dialog as the administrator sees it: title, text, buttons.
const dialog = (page) =>
  page.locator('.overlay .modal').evaluate((m) => [
    m.querySelector('h3').textContent,
    m.querySelector('.modal-body').textContent,
    [...m.querySelectorAll('.modal-actions button')].map((b) => b.textContent),
  ]);

const startImport = (page) => page.click('.admin-actions button:text("Alte Bausteine übernehmen …")');

// Chooses `content` as the file in the first dialog's file chooser.
async function chooseFile(page, content) {
  const chooser = page.waitForEvent('filechooser');
  await page.click('.modal-actions button:text("Datei wählen …")');
  await (await chooser).setFiles({ name: 'bausteine.json', mimeType: 'application/json', buffer: Buffer.from(content, 'utf8') });
}

const toastShown = (page, text) =>
  page.waitForFunction((t) => !document.getElementById('toast').hidden && document.getElementById('toast').textContent === t, text);

// A small file with every kind of entry the conversion tells apart.
const rtfOf = (body) => base64(rtfDocument(body));
const SMALL = [
  {
    name: 'Eins',
    id: 17,
    snippets: [
      { name: 'Beides', text: 'alter Text', rtf: rtfOf('{\\b neu} und \\u8364?\\par') },
      // Base64 with line breaks and without its "=" is still Base64.
      { name: 'Umbrochen', rtf: rtfOf("Gr\\'fc\\'dfe").replace(/(.{8})/g, '$1\n').replace(/=+$/, '') },
      { name: 'Kein Base64', text: 'bleibt <so>\nerhalten', rtf: 'kein Base64!' },
      { name: 'Ohne Text im RTF', text: 'nur hier', rtf: rtfOf('{\\info{\\title t}}') },
      { text: 'namenlos' },
      { name: '' },
      // Values that are no text count as missing: the server and the programs take only texts.
      { name: 42, text: ['a'], rtf: 7 },
    ],
    subfolders: [
      {
        name: 'Zwei',
        snippets: [{ name: 'a', text: 'a' }, { name: 'b', text: 'b' }],
        subfolders: [{ name: 'Drei', snippets: [{ name: 'c', text: 'c' }, { name: 'd', text: 'd' }] }],
      },
    ],
  },
  { name: { de: 'Objekt' }, snippets: null, subfolders: [] },
];

test('on Linux the file is chosen; its tree is counted, appended in order, saved at once and then reported', async () => {
  const { page, api, log } = await adminPage(env, seed(), { state: { platform: 'linux' } });
  await startImport(page);
  assert.deepEqual(await dialog(page), ['Alte Bausteine übernehmen', chooseText('Strg+L'), ['Abbrechen', 'Datei wählen …']]);
  assert.equal((await h.calls(page, 'read_old_mac_library')).length, 0, 'no native read off the Mac');
  await chooseFile(page, JSON.stringify(SMALL));
  await page.waitForSelector('.modal-actions button:text("Übernehmen")');
  assert.deepEqual(await dialog(page), ['Alte Bausteine übernehmen', found(4, 11), ['Abbrechen', 'Übernehmen']]);
  assert.equal(await page.locator('input[type="file"]').count(), 0, 'the file chooser is gone again');

  const held = await hold(page, 'PUT', '/api/admin/library');
  await page.click('.modal-actions button:text("Übernehmen")');
  await held.arrived();
  // The save starts at once; nothing is reported before it has succeeded.
  assert.equal((await h.toastState(page))[0], true);
  held.release();
  await toastShown(page, '11 Bausteine übernommen.');
  assert.equal((await h.toastState(page))[1], 'toast info');
  assert.equal(puts(log).length, 1);

  const server = (await overview(api)).library.folders;
  assert.deepEqual(server.map((f) => f.name), ['Allgemein', 'Leer', 'Eins', 'Ordner']);
  const [eins, leer] = server.slice(2);
  assert.deepEqual(Object.keys(eins), ['id', 'name', 'snippets', 'subfolders']);
  assert.deepEqual(Object.keys(eins.snippets[0]), ['id', 'name', 'html', 'text']);
  assert.notEqual(eins.id, 17);
  const strip = (s) => [s.name, s.html, s.text];
  assert.deepEqual(eins.snippets.map(strip), [
    ['Beides', '<b>neu</b> und €', 'neu und €'],
    ['Umbrochen', 'Grüße', 'Grüße'],
    ['Kein Base64', 'bleibt &lt;so&gt;<br>erhalten', 'bleibt <so>\nerhalten'],
    ['Ohne Text im RTF', 'nur hier', 'nur hier'],
    ['Baustein', 'namenlos', 'namenlos'],
    ['Baustein', '', ''],
    ['Baustein', '', ''],
  ]);
  assert.equal(eins.subfolders[0].name, 'Zwei');
  assert.deepEqual(eins.subfolders[0].snippets.map((s) => s.name), ['a', 'b']);
  assert.deepEqual(eins.subfolders[0].subfolders[0].snippets.map((s) => s.name), ['c', 'd']);
  assert.deepEqual([leer.snippets, leer.subfolders], [[], []]);
  const ids = JSON.stringify(server).match(/"id":"[^"]+"/g);
  assert.equal(new Set(ids).size, ids.length, 'every id new and unique');

  // The first imported folder is selected, no snippet is, and the tab shows the saved state.
  assert.deepEqual(await page.evaluate(() => [S.aSelFolder, S.aSelSnippet]), [eins.id, null]);
  assert.equal(await page.locator('.folder-row.selected .f-name').textContent(), 'Eins');
  assert.equal(await page.locator('#status span').first().textContent(), '✓ Alle Änderungen gespeichert');
  assert.deepEqual(page.pageErrors, []);
});

test('on a Mac the program\'s file is read first; without it the file is asked for', async () => {
  // Read: the confirmation comes at once. Cancelling it changes nothing.
  const { page, log } = await adminPage(env, seed(), { state: { oldLibrary: JSON.stringify(SMALL) } });
  await startImport(page);
  await page.waitForSelector('.modal-actions button:text("Übernehmen")');
  assert.deepEqual((await dialog(page))[1], found(4, 11));
  assert.equal((await h.calls(page, 'read_old_mac_library')).length, 1);
  await page.click('.modal-actions button:text("Abbrechen")');
  await page.waitForSelector('.overlay', { state: 'detached' });
  assert.deepEqual(await page.evaluate(() => [S.saveState, saveTimer, saving]), ['saved', null, false], 'no save');
  assert.deepEqual(puts(log), []);
  assert.equal(await page.evaluate(() => lib().folders.length), 2);
  assert.equal((await h.toastState(page))[0], true);

  // No file there (the command fails, or answers an empty text): the file dialog; cancelling ends the import.
  for (const oldLibrary of [undefined, '']) {
    await page.evaluate((t) => (window.__fake.state.oldLibrary = t), oldLibrary);
    await startImport(page);
    await page.waitForSelector('.modal-actions button:text("Datei wählen …")');
    assert.deepEqual(await dialog(page), ['Alte Bausteine übernehmen', chooseText('⇧⌘G'), ['Abbrechen', 'Datei wählen …']]);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.overlay').count(), 0);
  }
  assert.equal((await h.calls(page, 'read_old_mac_library')).length, 3);
  assert.deepEqual(puts(log), []);
  assert.deepEqual(page.pageErrors, []);
});

test('a file that is not a readable library changes nothing', async () => {
  const { page, log } = await adminPage(env);
  // [file text, error toast or null for none]
  const cases = [
    ['kein JSON', 'Die Datei konnte nicht gelesen werden.'],
    ['{"name": "Objekt statt Liste"}', 'Die Datei konnte nicht gelesen werden.'],
    ['"[]"', 'Die Datei konnte nicht gelesen werden.'],
    ['[{"name": "a"}, null]', null],
    ['[{"name": "a", "snippets": {"name": "kein Array"}}]', null],
    ['[{"subfolders": [{"snippets": [null]}]}]', null],
  ];
  for (const [text, error] of cases) {
    await page.evaluate((t) => {
      window.__fake.state.oldLibrary = t;
      document.getElementById('toast').hidden = true;
    }, text);
    await startImport(page);
    if (error) {
      await toastShown(page, error);
      assert.equal((await h.toastState(page))[1], 'toast error', text);
    } else {
      await page.waitForTimeout(200);
      assert.equal((await h.toastState(page))[0], true, text);
    }
    assert.equal(await page.locator('.overlay').count(), 0, text);
  }
  assert.deepEqual(await page.evaluate(() => [S.saveState, saveTimer, saving]), ['saved', null, false], 'no save');
  assert.deepEqual(puts(log), []);
  assert.equal(await page.evaluate(() => lib().folders.length), 2);
  assert.deepEqual(page.pageErrors, []);

  // A file chooser that gives an empty file ends the import without a word.
  await page.evaluate(() => (S.platform = 'linux'));
  await startImport(page);
  await chooseFile(page, '');
  await page.waitForTimeout(200);
  assert.equal(await page.locator('.overlay').count(), 0);
  assert.equal((await h.toastState(page))[0], true);
});

test('an empty list still saves once and reports 0 snippets', async () => {
  const { page, log } = await adminPage(env, seed(), { state: { oldLibrary: '[]' } });
  await startImport(page);
  await page.waitForSelector('.modal-actions button:text("Übernehmen")');
  assert.deepEqual((await dialog(page))[1], found(0, 0));
  const selected = await page.evaluate(() => S.aSelFolder);
  await page.click('.modal-actions button:text("Übernehmen")');
  await toastShown(page, '0 Bausteine übernommen.');
  assert.equal(puts(log).length, 1);
  assert.equal(await page.evaluate(() => S.aSelFolder), selected, 'the folder selection stays');
});

test('a save refused with 409 or failing shows the autosave\'s report, never the success toast', async () => {
  // Another administrator has saved meanwhile: the import's save gets 409, the library is reloaded without it.
  const { page, api, token } = await adminPage(env, seed(), { state: { oldLibrary: JSON.stringify(SMALL) } });
  const other = await overview(api);
  const res = await fetch(api.url + '/api/admin/library', {
    method: 'PUT',
    headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ baseVersion: other.library.version, folders: other.library.folders }),
  });
  assert.equal(res.status, 200);
  await startImport(page);
  await page.click('.modal-actions button:text("Übernehmen")');
  await page.waitForFunction(() => S.saveState === 'saved' && lib().folders.length === 2);
  await page.waitForTimeout(300);
  const [hidden, kind, msg] = await h.toastState(page);
  assert.deepEqual([hidden, kind], [false, 'toast error']);
  assert.match(msg, /inzwischen an anderer Stelle geändert/);
  assert.deepEqual((await overview(api)).library.folders.map((f) => f.name), ['Allgemein', 'Leer']);

  // No connection: the status bar says so, the imported folders stay in the page, and there is no toast.
  const second = await adminPage(env, seed(), { state: { oldLibrary: JSON.stringify(SMALL) } });
  await second.page.route('**/api/admin/library', (route) => (route.request().method() === 'PUT' ? route.abort() : route.continue()));
  await startImport(second.page);
  await second.page.click('.modal-actions button:text("Übernehmen")');
  await second.page.waitForFunction(() => S.saveState === 'error');
  await second.page.waitForTimeout(300);
  assert.equal((await h.toastState(second.page))[0], true);
  assert.match(await second.page.locator('#status span').first().textContent(), /^⚠ Nicht gespeichert: Keine Verbindung/);
  assert.equal(await second.page.evaluate(() => lib().folders.length), 4);
});

test('a realistic file of 200 formatted snippets arrives on the server and, once shared, at a user', async () => {
  const legacy = legacyLibrary(200);
  const { page, api, token } = await adminPage(env, seed(), { state: { platform: 'linux' } });
  await startImport(page);
  await chooseFile(page, JSON.stringify(legacy, null, 2));
  await page.waitForSelector('.modal-actions button:text("Übernehmen")');
  assert.deepEqual((await dialog(page))[1], found(9, 200));
  await page.click('.modal-actions button:text("Übernehmen")');
  await toastShown(page, '200 Bausteine übernommen.');

  const folders = (await overview(api)).library.folders;
  const kundenservice = folders.find((f) => f.name === 'Kundenservice');
  assert.deepEqual(kundenservice.subfolders.map((f) => f.name), ['Reklamationen', 'Rückfragen']);
  assert.deepEqual(kundenservice.subfolders[0].subfolders.map((f) => f.name), ['Ersatzteile']);

  // Share the folder with the team, as the share box does, and fetch the library as a member of it.
  const shares = [{ type: 'folder', id: 'f-allg' }, { type: 'folder', id: kundenservice.id }];
  const patch = await fetch(api.url + '/api/admin/departments/d-team', {
    method: 'PATCH',
    headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ shares }),
  });
  assert.equal(patch.status, 200);
  const anna = await login(api.url, 'anna');
  const mine = await (await fetch(api.url + '/api/library', { headers: { Authorization: 'Bearer ' + anna.body.token } })).json();
  const received = mine.folders.find((f) => f.name === 'Kundenservice');
  const snippets = received.snippets;
  assert.equal(snippets.length, 23);
  const letter = snippets.find((s) => s.name === 'Zahlungserinnerung 28');
  assert.equal(
    letter.html,
    'Sehr geehrte Damen und Herren,<br><br>der Betrag von <b>280,00 €</b> ist <i>bis Freitag</i> fällig; alternativ ' +
      '€ 280.<br>Mehr unter <a href="https://example.org/zahlung/28"><u>Zahlungswege</u></a>.<br><br>Mit freundlichen Grüßen',
  );
  assert.equal(letter.text, 'Sehr geehrte Damen und Herren,\n\nder Betrag von 280,00 € ist bis Freitag fällig; alternativ € 280.\nMehr unter Zahlungswege.\n\nMit freundlichen Grüßen');
  const note = snippets.find((s) => s.name === 'Rückfrage 1');
  assert.equal(note.html, '<b>Kurze Rückfrage</b>: können Sie uns die Unterlagen zu Vorgang 1 schicken? Gern an <a href="mailto:service@example.org"><u>service@example.org</u></a>.');
  // A tab of the RTF is four spaces in the html and stays a tab in the text.
  const prices = received.subfolders[0].snippets.find((s) => s.name.startsWith('Preisliste'));
  assert.match(prices.html, /^Preise:<br>• {4}Grundpaket {4}\d+0 €<br>• {4}<i>Extras<\/i> {4}auf Anfrage$/);
  assert.match(prices.text, /^Preise:\n•\tGrundpaket\t\d+0 €\n•\tExtras\tauf Anfrage$/);
  assert.deepEqual(page.pageErrors, []);
});

test('screenshots: the button in the library tab and the confirmation, light and dark, at both window sizes', async () => {
  const sizes = [
    ['980x600', { width: 980, height: 600 }],
    ['620x400', { width: 620, height: 400 }],
  ];
  for (const colorScheme of ['light', 'dark']) {
    for (const [label, viewport] of sizes) {
      const { page } = await adminPage(env, seed(), { viewport, colorScheme, state: { oldLibrary: JSON.stringify(SMALL) } });
      const button = page.locator('.admin-actions button');
      assert.equal(await button.isVisible(), true);
      const box = await button.boundingBox();
      assert.ok(box.x + box.width <= viewport.width, 'the button stays inside the window');
      await page.screenshot({ path: h.artifact(`import-tab-${colorScheme}-${label}.png`) });
      await startImport(page);
      await page.waitForSelector('.modal-actions button:text("Übernehmen")');
      await page.screenshot({ path: h.artifact(`import-confirm-${colorScheme}-${label}.png`) });
      await page.context().close();
    }
  }
});
