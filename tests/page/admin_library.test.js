// The admin tab "Bausteine & Freigaben": folders and snippets with their operations, and the shares.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { PASSWORDS, snippet, folder, seed, login } = require('./lib/seed');
const { adminSuite, choose, startServer, adminPage, puts, hold, overview, settled, texts, answerName } = require('./lib/admin');

const env = adminSuite();

const folderNames = (page) => texts(page, '.admin .folder-row .f-name');
const snippetNames = (page) => texts(page, '.snip-row .f-name');
const selectedFolder = (page) => page.locator('.admin .folder-row.selected .f-name').textContent();
const tool = (page, col, label) => page.locator(`.acol:nth-child(${col}) .toolbar button`, { hasText: label }).first();
const titled = (page, col, title) => page.locator(`.acol:nth-child(${col}) .toolbar button[title="${title}"]`);

// A tree with depth: "Haupt" holds 2 snippets and 2 subfolders, one of them with a further subfolder; 5 snippets
// lie in it at any depth.
function deepSeed() {
  const data = seed();
  data.library.folders = [
    folder('h', 'Haupt', [snippet('h1', 'h1', 'eins', ''), snippet('h2', 'h2', 'zwei', '')], [
      folder('u1', 'Unter 1', [snippet('u11', 'u11', '', '')], [folder('t', 'Tief', [snippet('t1', 't1', '', '')], [])]),
      folder('u2', 'Unter 2', [snippet('u21', 'u21', '', '')], []),
    ]),
    folder('z', 'Zweiter', [], []),
  ];
  return data;
}

test('an empty library: only "+ Ordner" works and each column says what is missing', async () => {
  const data = seed();
  data.library.folders = [];
  const { page } = await adminPage(env, data);
  assert.equal(await page.locator('.acol:nth-child(1) .list').textContent(), 'Noch keine Ordner.');
  const enabled = await page.locator('.acol .toolbar button').evaluateAll((bs) => bs.map((b) => [b.textContent, !b.disabled]));
  assert.deepEqual(enabled, [
    ['+ Ordner', true], ['+ Unterordner', false], ['✎', false], ['↑', false], ['↓', false], ['🗑', false],
    ['+ Baustein', false], ['↑', false], ['↓', false], ['🗑', false],
  ]);
  assert.equal(await page.locator('.acol:nth-child(2) .acol-head').textContent(), 'Bausteine');
  assert.equal(await page.locator('.acol:nth-child(2) .list').textContent(), '');
  assert.equal(await page.locator('.editor-col').textContent(), 'Baustein auswählen oder mit „+ Baustein“ anlegen.');
  assert.equal(await page.locator('.sharebox').count(), 0);
  assert.equal(await page.locator('.admin-actions .muted').textContent(), 'Änderungen werden automatisch gespeichert und erscheinen bei allen Mitarbeitern innerhalb einer Minute.');
});

test('folders: create with a trimmed name, subfolder at the end, rename, cancel; each saved once', async () => {
  const { page, log, api } = await adminPage(env);
  assert.equal(await selectedFolder(page), 'Allgemein');
  assert.equal(await page.locator('.acol:nth-child(2) .acol-head').textContent(), 'Bausteine in „Allgemein“');
  const rows = await page.locator('.admin .folder-row').evaluateAll((els) =>
    els.map((e) => [e.querySelector('.f-icon').textContent, e.querySelector('.f-name').textContent, e.style.paddingLeft]));
  assert.deepEqual(rows, [['🗂', 'Allgemein', '10px'], ['📁', 'Intern', '26px'], ['🗂', 'Leer', '10px']]);

  await tool(page, 1, '+ Ordner').click();
  assert.equal(await page.locator('.modal h3').textContent(), 'Neuer Ordner');
  assert.equal(await page.locator('.modal .field > span').textContent(), 'Name');
  await answerName(page, '   ');
  assert.equal(await page.locator('.modal-error').textContent(), 'Bitte einen Namen eingeben.');
  await page.fill('.modal input', ' Vertrieb ');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.overlay'));
  assert.deepEqual(await folderNames(page), ['Allgemein', 'Intern', 'Leer', 'Vertrieb']);
  assert.equal(await selectedFolder(page), 'Vertrieb');
  assert.equal(await page.locator('.acol:nth-child(2) .list').textContent(), 'Keine Bausteine in diesem Ordner.');

  await choose(page, '.admin .folder-row:has-text("Allgemein")');
  await tool(page, 1, '+ Unterordner').click();
  assert.equal(await page.locator('.modal h3').textContent(), 'Neuer Unterordner');
  await answerName(page, 'Extern');
  await page.waitForFunction(() => !document.querySelector('.overlay'));
  assert.deepEqual(await folderNames(page), ['Allgemein', 'Intern', 'Extern', 'Leer', 'Vertrieb']);
  assert.equal(await selectedFolder(page), 'Extern');

  await titled(page, 1, 'Umbenennen').click();
  assert.equal(await page.locator('.modal h3').textContent(), 'Ordner umbenennen');
  assert.equal(await page.inputValue('.modal input'), 'Extern');
  await answerName(page, 'Draußen');
  await titled(page, 1, 'Umbenennen').click();
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.overlay'));
  await settled(page);
  const server = (await overview(api)).library.folders;
  assert.deepEqual(server.map((f) => f.name), ['Allgemein', 'Leer', 'Vertrieb']);
  assert.deepEqual(server[0].subfolders.map((f) => f.name), ['Intern', 'Draußen']);
  assert.deepEqual(Object.keys(server[2]), ['id', 'name', 'snippets', 'subfolders']);
  assert.ok(puts(log).length >= 1);
  assert.deepEqual(page.pageErrors, []);
});

test('moving folders and snippets swaps neighbours; at the ends nothing happens, not even a save', async () => {
  const { page, log } = await adminPage(env, deepSeed());
  const cases = [
    // [folder to select, snippet to select or null, column, title, folder names after, snippet names after]
    ['Haupt', null, 1, 'Nach oben', null, null],
    ['Zweiter', null, 1, 'Nach unten', null, null],
    ['Unter 1', null, 1, 'Nach oben', null, null],
    ['Tief', null, 1, 'Nach unten', null, null],
    ['Unter 2', null, 1, 'Nach unten', null, null],
    ['Unter 2', null, 1, 'Nach oben', ['Haupt', 'Unter 2', 'Unter 1', 'Tief', 'Zweiter'], null],
    ['Unter 2', null, 1, 'Nach unten', ['Haupt', 'Unter 1', 'Tief', 'Unter 2', 'Zweiter'], null],
    ['Zweiter', null, 1, 'Nach oben', ['Zweiter', 'Haupt', 'Unter 1', 'Tief', 'Unter 2'], null],
    ['Haupt', 'h1', 2, 'Nach oben', null, null],
    ['Haupt', 'h2', 2, 'Nach unten', null, null],
    ['Haupt', 'h2', 2, 'Nach oben', null, ['h2', 'h1']],
  ];
  for (const [f, s, col, title, wantFolders, wantSnippets] of cases) {
    await choose(page, `.admin .folder-row:has-text("${f}")`);
    if (s) await choose(page, `.snip-row:has-text("${s}")`);
    await settled(page);
    const beforeFolders = await folderNames(page);
    const beforeSnippets = await snippetNames(page);
    const putsBefore = puts(log).length;
    await titled(page, col, title).click();
    const label = `${f}/${s} ${title}`;
    if (!wantFolders && !wantSnippets) {
      // No change marked: no save waits for its delay, none is under way.
      assert.deepEqual(await page.evaluate(() => [S.saveState, saveTimer, saving]), ['saved', null, false], label);
      assert.equal(puts(log).length, putsBefore, label + ': no save');
      assert.deepEqual(await folderNames(page), beforeFolders, label);
      assert.deepEqual(await snippetNames(page), beforeSnippets, label);
    } else {
      assert.deepEqual(await folderNames(page), wantFolders || beforeFolders, label);
      assert.deepEqual(await snippetNames(page), wantSnippets || beforeSnippets, label);
      assert.equal(await page.evaluate(() => S.saveState), 'dirty', label);
      // The selection stays with the moved item.
      assert.equal(await selectedFolder(page), f, label);
    }
  }
});

test('deleting a folder asks with the counts below it, saves, reloads and selects the first folder', async () => {
  const { page, api, log } = await adminPage(env, deepSeed());
  await choose(page, '.admin .folder-row:has-text("Haupt")');
  await titled(page, 1, 'Ordner löschen').click();
  assert.equal(await page.locator('.modal h3').textContent(), 'Ordner löschen?');
  assert.equal(
    await page.locator('.modal-body').textContent(),
    '„Haupt“ wird mit 3 Unterordner(n) und 5 Baustein(en) für alle Mitarbeiter gelöscht. Das lässt sich nicht rückgängig machen.',
  );
  assert.equal(await page.locator('.modal .btn.danger').textContent(), 'Löschen');
  await page.click('.modal .btn:text("Abbrechen")');
  assert.deepEqual(await folderNames(page), ['Haupt', 'Unter 1', 'Tief', 'Unter 2', 'Zweiter']);
  assert.equal(await page.evaluate(() => S.saveState), 'saved');

  // A subfolder counts what lies below it.
  await choose(page, '.admin .folder-row:has-text("Unter 1")');
  await titled(page, 1, 'Ordner löschen').click();
  assert.match(await page.locator('.modal-body').textContent(), /„Unter 1“ wird mit 1 Unterordner\(n\) und 2 Baustein\(en\)/);
  await page.click('.modal .btn:text("Abbrechen")');

  log.length = 0;
  await choose(page, '.admin .folder-row:has-text("Haupt")');
  await titled(page, 1, 'Ordner löschen').click();
  await page.click('.modal .btn.danger');
  await page.waitForFunction(() => document.querySelectorAll('.admin .folder-row').length === 1);
  assert.deepEqual(log.map((r) => r.method + ' ' + r.path), ['PUT /api/admin/library', 'GET /api/admin/overview']);
  assert.deepEqual(await folderNames(page), ['Zweiter']);
  assert.equal(await selectedFolder(page), 'Zweiter');
  assert.deepEqual((await overview(api)).library.folders.map((f) => f.name), ['Zweiter']);
});

test('a snippet: "+ Baustein" adds it last with its name selected; deleting asks and keeps the folder', async () => {
  const { page, api } = await adminPage(env);
  await tool(page, 2, '+ Baustein').click();
  assert.deepEqual(await snippetNames(page), ['Begrüßung', 'Abschied', 'Neuer Baustein']);
  assert.equal(await page.locator('.snip-row.selected .f-name').textContent(), 'Neuer Baustein');
  const focus = await page.evaluate(() => {
    const el = document.activeElement;
    return [el.closest('.snip-editor') !== null, el.value, el.selectionStart, el.selectionEnd];
  });
  assert.deepEqual(focus, [true, 'Neuer Baustein', 0, 'Neuer Baustein'.length]);
  await settled(page);
  const saved = (await overview(api)).library.folders[0].snippets[2];
  assert.deepEqual(Object.keys(saved), ['id', 'name', 'html', 'text']);
  assert.deepEqual([saved.name, saved.html, saved.text], ['Neuer Baustein', '', '']);

  await choose(page, '.snip-row:has-text("Abschied")');
  await titled(page, 2, 'Baustein löschen').click();
  assert.equal(await page.locator('.modal h3').textContent(), 'Baustein löschen?');
  assert.equal(await page.locator('.modal-body').textContent(), '„Abschied“ wird für alle Mitarbeiter gelöscht.');
  await page.click('.modal .btn.danger');
  await page.waitForFunction(() => document.querySelectorAll('.snip-row').length === 2);
  assert.deepEqual(await snippetNames(page), ['Begrüßung', 'Neuer Baustein']);
  assert.equal(await page.evaluate(() => [S.aSelFolder, S.aSelSnippet]).then((v) => v.join()), 'f-allg,');
  assert.equal(await page.locator('.editor-col .empty').count(), 1);
  assert.deepEqual((await overview(api)).library.folders[0].snippets.map((s) => s.name), ['Begrüßung', 'Neuer Baustein']);
});

test('a delete whose reload fails draws the tab from the page\'s tree without the deleted item', async () => {
  for (const kind of ['folder', 'snippet']) {
    const { page } = await adminPage(env);
    await choose(page, '.admin .folder-row:has-text("Intern")');
    await choose(page, '.snip-row:has-text("Urlaub")');
    await page.route('**/api/admin/overview', (route) => route.abort());
    await titled(page, kind === 'folder' ? 1 : 2, kind === 'folder' ? 'Ordner löschen' : 'Baustein löschen').click();
    await page.click('.modal .btn.danger');
    await page.waitForFunction(() => document.getElementById('toast').className === 'toast error');
    assert.equal((await h.toastState(page))[2], 'Keine Verbindung zum Server. Bitte Internetverbindung prüfen.');
    await page.waitForFunction(() => S.saveState === 'saved');
    if (kind === 'folder') {
      assert.deepEqual(await folderNames(page), ['Allgemein', 'Leer']);
      assert.equal(await selectedFolder(page), 'Allgemein');
    } else {
      assert.deepEqual(await folderNames(page), ['Allgemein', 'Intern', 'Leer']);
      assert.equal(await selectedFolder(page), 'Intern');
      assert.equal(await page.locator('.acol:nth-child(2) .list').textContent(), 'Keine Bausteine in diesem Ordner.');
    }
    assert.equal(await page.locator('.snip-editor').count(), 0);
    assert.equal(await page.locator('text=Urlaub').count(), 0);
    await page.context().close();
  }
});

// ---- shares -----------------------------------------------------------------------------------------------

function shareSeed() {
  const data = seed();
  data.departments = [
    { id: 'd-team', name: 'Team', memberIds: ['u-anna'], shares: [{ type: 'folder', id: 'f-allg' }] },
    {
      // An id that must not change the request's path.
      id: 'd ä#1?x',
      name: 'Vertrieb',
      shares: [{ type: 'snippet', id: 's-gruss' }, { type: 'folder', id: 'f-leer' }, { type: 'snippet', id: 's-gruss' }],
    },
    { id: 'd-team2', name: 'Team', shares: [{ type: 'folder', id: 'f-intern' }] },
  ];
  return data;
}

const shareBox = (page, nth) => page.locator('.sharebox').nth(nth);
const checks = (box) =>
  box.locator('label.check').evaluateAll((ls) => ls.map((l) => [l.textContent, l.querySelector('input').checked]));
const deptShares = async (api, id) => (await overview(api)).departments.find((d) => d.id === id).shares;

test('share boxes: direct ticks, inherited hint names, badges with their tooltip', async () => {
  const { page } = await adminPage(env, shareSeed());
  // Folder "Allgemein": shared by the first Team directly.
  assert.equal(await shareBox(page, 0).locator('.sharebox-title').textContent(), 'Ordner „Allgemein“ freigeben für');
  assert.deepEqual(await checks(shareBox(page, 0)), [['Team', true], ['Vertrieb', false], ['Team', false]]);
  assert.equal(await shareBox(page, 0).locator('.muted').count(), 0);
  const badge = page.locator('.admin .folder-row:has-text("Allgemein") .badge');
  assert.equal(await badge.textContent(), '👥 1');
  assert.equal(await badge.getAttribute('title'), 'Freigegeben für: Team');

  // Subfolder "Intern": shared by the second Team directly and by the first through "Allgemein"; one name.
  await choose(page, '.admin .folder-row:has-text("Intern")');
  assert.deepEqual(await checks(shareBox(page, 0)), [['Team', false], ['Vertrieb', false], ['Team', true]]);
  assert.equal(await shareBox(page, 0).locator('.muted').textContent(), 'Außerdem sichtbar über den übergeordneten Ordner für: Team');

  // A snippet in "Intern": its own folder first, then upwards.
  await choose(page, '.snip-row:has-text("Urlaub")');
  const box = shareBox(page, 1);
  assert.equal(await box.locator('.sharebox-title').textContent(), 'Diesen Baustein einzeln freigeben für');
  assert.deepEqual(await checks(box), [['Team', false], ['Vertrieb', false], ['Team', false]]);
  assert.equal(await box.locator('.muted').textContent(), 'Außerdem sichtbar über den übergeordneten Ordner für: Team');

  // The snippet shared twice by one department counts that department once.
  await choose(page, '.admin .folder-row:has-text("Allgemein")');
  const rowBadge = page.locator('.snip-row:has-text("Begrüßung") .badge');
  assert.equal(await rowBadge.textContent(), '👥 1');
  assert.equal(await rowBadge.getAttribute('title'), 'Freigegeben für: Vertrieb');

  // Without departments only the hint.
  const data = seed();
  data.departments = [];
  for (const u of data.users) u.departmentIds = [];
  const { page: bare } = await adminPage(env, data);
  assert.equal(await bare.locator('.sharebox').textContent(), 'Ordner „Allgemein“ freigeben fürLege zuerst im Reiter „Abteilungen“ eine Abteilung an.');
  assert.equal(await bare.locator('.badge').count(), 0);
});

test('ticking sends the whole list with the share last; unticking drops every copy; refusals put the box back', async () => {
  const { page, api, log } = await adminPage(env, shareSeed());
  await choose(page, '.admin .folder-row:has-text("Intern")');
  await shareBox(page, 0).locator('label.check:nth-child(3) input').check();
  await page.waitForFunction(() => S.A.departments[1].shares.length === 4);
  const patch = log.find((r) => r.method === 'PATCH');
  assert.equal(patch.path, '/api/admin/departments/d%20%C3%A4%231%3Fx');
  assert.deepEqual(patch.body, {
    shares: [{ type: 'snippet', id: 's-gruss' }, { type: 'folder', id: 'f-leer' }, { type: 'snippet', id: 's-gruss' }, { type: 'folder', id: 'f-intern' }],
  });
  assert.equal((await h.calls(page, 'sync_now')).length, 1);
  assert.equal(await page.locator('.admin .folder-row:has-text("Intern") .badge').textContent(), '👥 2');
  assert.equal(await page.locator('.admin .folder-row:has-text("Intern") .badge').getAttribute('title'), 'Freigegeben für: Vertrieb, Team');

  await choose(page, '.admin .folder-row:has-text("Allgemein")');
  await choose(page, '.snip-row:has-text("Begrüßung")');
  await shareBox(page, 1).locator('label.check:nth-child(3) input').uncheck();
  await page.waitForFunction(() => S.A.departments[1].shares.length === 2);
  assert.deepEqual(await deptShares(api, 'd ä#1?x'), [{ type: 'folder', id: 'f-leer' }, { type: 'folder', id: 'f-intern' }]);

  // The department has gone on the server meanwhile: the server's text, the box unticked again.
  await fetch(api.url + '/api/admin/departments/d-team2', {
    method: 'DELETE',
    headers: { Authorization: 'Bearer ' + (await login(api.url, 'chef')).body.token },
  });
  await shareBox(page, 1).locator('label.check:nth-child(4) input').check();
  await page.waitForFunction(() => document.getElementById('toast').className === 'toast error');
  assert.equal((await h.toastState(page))[2], 'Diese Abteilung gibt es nicht (mehr).');
  assert.deepEqual(await checks(shareBox(page, 1)), [['Team', false], ['Vertrieb', false], ['Team', false]]);
  assert.equal((await h.calls(page, 'sync_now')).length, 2);
});

test('a share of a folder made a moment ago waits for its save; two quick ticks of one department both last', async () => {
  const { page, api, log } = await adminPage(env, shareSeed());
  await choose(page, '.admin .folder-row:has-text("Leer")');
  await tool(page, 2, '+ Baustein').click();
  await page.waitForSelector('.snip-editor');
  const held = await hold(page, 'PATCH', '/api/admin/departments/d-team');
  // Folder box and snippet box of the same department, the second while the first is under way.
  await shareBox(page, 0).locator('label.check:nth-child(2) input').check();
  await held.arrived();
  await shareBox(page, 1).locator('label.check:nth-child(2) input').check();
  await page.waitForTimeout(200);
  assert.equal(held.count(), 1, 'the second change waits for the first');
  held.release();
  await held.arrived();
  held.release();
  await page.waitForFunction(() => S.A.departments[0].shares.length === 3);
  const order = log.filter((r) => r.method !== 'GET').map((r) => r.method);
  assert.deepEqual(order, ['PUT', 'PATCH', 'PATCH']);
  const newId = await page.evaluate(() => S.aSelSnippet);
  assert.deepEqual(await deptShares(api, 'd-team'), [
    { type: 'folder', id: 'f-allg' },
    { type: 'folder', id: 'f-leer' },
    { type: 'snippet', id: newId },
  ]);
  assert.ok(locateSnippetIn((await overview(api)).library.folders, newId), 'the new snippet was saved first');
});

function locateSnippetIn(folders, id) {
  for (const f of folders) {
    if (f.snippets.some((s) => s.id === id) || locateSnippetIn(f.subfolders, id)) return true;
  }
  return false;
}

// ---- from sign-in to a colleague's library -------------------------------------------------------------------

test('an administrator builds a shared snippet that a member of the department then receives', async () => {
  const data = seed();
  data.library.folders = [];
  data.departments = [{ id: 'd-team', name: 'Team', memberIds: ['u-anna'], shares: [] }];
  const api = await startServer(data);
  const page = await h.openPage(env.browser, env.ui, { state: { server: api.url, platform: 'linux' } });
  await page.fill('input[autocomplete="username"]', 'chef');
  await page.fill('input[autocomplete="current-password"]', PASSWORDS.chef);
  await page.click('button[type="submit"]');
  await page.click('.topbar button:text("Verwalten")');
  await page.waitForSelector('.acol');

  await tool(page, 1, '+ Ordner').click();
  await answerName(page, 'Kundenservice');
  await tool(page, 2, '+ Baustein').click();
  await page.keyboard.type('Begrüßung');
  await page.click('.editor');
  await page.keyboard.type('Guten Tag und ');
  await page.keyboard.press('Control+b');
  await page.keyboard.type('willkommen');
  await page.keyboard.press('Control+b');
  await page.keyboard.type(' bei uns');
  // A link on the last two words.
  for (let i = 0; i < 'bei uns'.length; i++) await page.keyboard.press('Shift+ArrowLeft');
  await page.click('button[title^="Link"]');
  await page.fill('.modal input', 'www.beispiel.de');
  await page.keyboard.press('Enter');
  await choose(page, '.admin .folder-row:has-text("Kundenservice")');
  await shareBox(page, 0).locator('label.check:nth-child(2) input').check();
  await page.waitForFunction(() => S.A.departments[0].shares.length === 1);
  await page.waitForFunction(() => document.querySelector('#status span').textContent === '✓ Alle Änderungen gespeichert');

  const server = await overview(api);
  const f = server.library.folders;
  assert.equal(f.length, 1);
  assert.equal(f[0].name, 'Kundenservice');
  assert.deepEqual(f[0].subfolders, []);
  assert.deepEqual(f[0].snippets.map((s) => [s.name, s.html, s.text]), [
    ['Begrüßung', 'Guten Tag und <b>willkommen</b> <a href="https://www.beispiel.de">bei uns</a>', 'Guten Tag und willkommen bei uns'],
  ]);
  assert.deepEqual(server.departments[0].shares, [{ type: 'folder', id: f[0].id }]);

  const anna = await login(api.url, 'anna');
  const res = await fetch(api.url + '/api/library', { headers: { Authorization: 'Bearer ' + anna.body.token } });
  const received = await res.json();
  assert.deepEqual(received.folders.map((x) => [x.name, x.snippets.map((s) => s.html)]), [
    ['Kundenservice', ['Guten Tag und <b>willkommen</b> <a href="https://www.beispiel.de">bei uns</a>']],
  ]);
  assert.deepEqual(page.pageErrors, []);
});
