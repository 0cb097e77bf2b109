// The admin tabs "Abteilungen" and "Mitarbeiter": departments with their members and shares, the user table,
// the dialogs for new and changed users with their credentials, and deletions.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { snippet, folder, seed } = require('./lib/seed');
const { adminSuite, adminPage, hold, overview, texts, answerName } = require('./lib/admin');

const env = adminSuite();

// Ids with characters that must not change a request's path.
const ODD_DEPT = 'd ä#1?x';
const ODD_USER = 'u ö?#';

// Two departments; "Team" shares a folder, a subfolder's snippet and two items that are gone from the library.
function peopleSeed() {
  const data = seed();
  data.library.folders[0].subfolders.push(folder('f-tief', 'Tief', [snippet('s-tief', 'Ganz unten', 'x', 'x')], []));
  data.users.push({ id: ODD_USER, username: 'Olaf.Ost', displayName: 'Olaf Ost', password: 'olaf-passwort-1', active: false });
  data.users[0].lastLogin = '2026-01-05 08:00:00';
  data.departments = [
    {
      id: 'd-team',
      name: 'Team',
      memberIds: ['u-anna', 'u-neu'],
      shares: [
        { type: 'folder', id: 'f-allg' },
        { type: 'snippet', id: 's-tief' },
        { type: 'folder', id: 'f-weg' },
        { type: 'snippet', id: 's-weg' },
      ],
    },
    { id: ODD_DEPT, name: 'Vertrieb', memberIds: ['u-anna'], shares: [] },
  ];
  return data;
}

async function tab(page, name) {
  await page.click(`.tab:text("${name}")`);
  await page.waitForSelector(name === 'Abteilungen' ? '.acols.two' : '.users');
}

const waitNoDialog = (page) => page.waitForFunction(() => !document.querySelector('.overlay'));
const waitToast = (page) => page.waitForFunction(() => document.getElementById('toast').className === 'toast error');
const members = (page) =>
  page.locator('.checklist label.check').evaluateAll((ls) => ls.map((l) => [l.textContent, l.querySelector('input').checked]));
const writes = (log) => log.filter((r) => r.method !== 'GET').map((r) => [r.method, r.path, r.body]);
const userRow = (page, name) => page.locator('.table tbody tr', { hasText: name });
// The cells of the users table as text, row by row.
const tableText = (page) =>
  page.locator('.table tr').evaluateAll((rows) => rows.map((r) => [...r.children].map((c) => c.innerText.replace(/\n/g, ' / '))));

// ---- departments ------------------------------------------------------------------------------------------

test('departments tab: list with member counts, members, share labels; a gone share is removed with "✕"', async () => {
  const { page, api, log } = await adminPage(env, peopleSeed());
  await tab(page, 'Abteilungen');
  const rows = await page.locator('.acol.narrow .folder-row').evaluateAll((els) => els.map((e) => [e.className, e.innerText.replace(/\n/g, '|')]));
  assert.deepEqual(rows, [['folder-row selected', 'Team|2 👤'], ['folder-row', 'Vertrieb|1 👤']]);
  assert.equal(await page.locator('.acols.two > .acol:nth-child(2) .acol-head').textContent(), 'Team');
  assert.deepEqual(await texts(page, '.acol .section-title'), ['Mitglieder', 'Freigegeben']);
  assert.deepEqual(await members(page), [
    ['Anna Beispiel (anna)', true],
    ['neu (neu)', true],
    ['Frisch (frisch)', false],
    ['Chef (chef)', false],
    ['Olaf Ost (Olaf.Ost)', false],
  ]);
  assert.deepEqual(await texts(page, '.share-row > span'), [
    '📁 Allgemein (ganzer Ordner)',
    '📄 Allgemein › Tief › Ganz unten',
    '(gelöscht)',
    '(gelöscht)',
  ]);
  assert.deepEqual(await page.locator('.share-row button').evaluateAll((bs) => bs.map((b) => [b.textContent, b.title])), [
    ['✕', 'Freigabe entfernen'], ['✕', 'Freigabe entfernen'], ['✕', 'Freigabe entfernen'], ['✕', 'Freigabe entfernen'],
  ]);

  await page.locator('.share-row').nth(2).locator('button').click();
  await page.waitForFunction(() => document.querySelectorAll('.share-row').length === 3);
  assert.deepEqual(writes(log), [
    ['PATCH', '/api/admin/departments/d-team', { shares: [{ type: 'folder', id: 'f-allg' }, { type: 'snippet', id: 's-tief' }, { type: 'snippet', id: 's-weg' }] }],
  ]);
  assert.deepEqual((await overview(api)).departments[0].shares.map((s) => s.id), ['f-allg', 's-tief', 's-weg']);

  // Another department: its own sections; empty ones say what to do.
  await page.click('.acol.narrow .folder-row:has-text("Vertrieb")');
  assert.equal(await page.locator('.acols.two > .acol:nth-child(2) .acol-head').textContent(), 'Vertrieb');
  assert.deepEqual((await members(page)).filter(([, on]) => on), [['Anna Beispiel (anna)', true]]);
  assert.equal(
    await page.locator('.section-title:text("Freigegeben") + div').textContent(),
    'Noch nichts freigegeben. Freigaben setzt du im Reiter „Bausteine & Freigaben“ beim jeweiligen Ordner oder Baustein.',
  );
  assert.equal(await page.evaluate(() => S.aSelDept), ODD_DEPT);
  assert.deepEqual(page.pageErrors, []);
});

test('departments: create selects the new one, rename, and deleting the selected one selects the first', async () => {
  const data = peopleSeed();
  data.departments.reverse();
  const { page, api, log } = await adminPage(env, data);
  await tab(page, 'Abteilungen');
  log.length = 0;

  await page.click('.toolbar button:text("+ Abteilung")');
  assert.equal(await page.locator('.modal h3').textContent(), 'Neue Abteilung');
  assert.equal(await page.locator('.modal .field > span').textContent(), 'Name der Abteilung');
  await page.keyboard.press('Escape');
  await page.click('.toolbar button:text("+ Abteilung")');
  await answerName(page, '  Finance ');
  await page.waitForSelector('.acol.narrow .folder-row.selected:has-text("Finance")');
  assert.deepEqual(await texts(page, '.acol.narrow .f-name'), ['Vertrieb', 'Team', 'Finance']);

  await page.click('.toolbar button:text("Umbenennen")');
  assert.equal(await page.locator('.modal h3').textContent(), 'Abteilung umbenennen');
  assert.equal(await page.inputValue('.modal input'), 'Finance');
  await answerName(page, 'Finanzen');
  await page.waitForSelector('.acol-head:text("Finanzen")');

  await page.click('.acol.narrow .folder-row:has-text("Team")');
  await page.click('.toolbar button.danger:text("Abteilung löschen")');
  assert.equal(await page.locator('.modal h3').textContent(), 'Abteilung löschen?');
  assert.equal(
    await page.locator('.modal-body').textContent(),
    '„Team“ wird gelöscht. Die Mitglieder verlieren den Zugriff auf alles, was nur über diese Abteilung freigegeben war.',
  );
  assert.equal(await page.locator('.modal .btn.danger').textContent(), 'Löschen');
  await page.click('.modal .btn.danger');
  await page.waitForFunction(() => document.querySelectorAll('.acol.narrow .folder-row').length === 2);
  assert.deepEqual(await texts(page, '.acol.narrow .folder-row.selected .f-name'), ['Vertrieb']);

  const newId = (await overview(api)).departments.find((d) => d.name === 'Finanzen').id;
  assert.deepEqual(log.map((r) => r.method + ' ' + r.path), [
    'POST /api/admin/departments',
    'GET /api/admin/overview',
    'PATCH /api/admin/departments/' + newId,
    'GET /api/admin/overview',
    'DELETE /api/admin/departments/d-team',
    'GET /api/admin/overview',
  ]);
  assert.deepEqual(log[0].body, { name: 'Finance' });
  assert.deepEqual(log[2].body, { name: 'Finanzen' });
  assert.equal((await h.calls(page, 'sync_now')).length, 1, 'only the removal asks for the library');

  // Refused: the server's text, no reload.
  await page.route('**/api/admin/departments/*', (route) =>
    route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"Geht gerade nicht."}' }));
  log.length = 0;
  await page.click('.toolbar button.danger:text("Abteilung löschen")');
  await page.click('.modal .btn.danger');
  await waitToast(page);
  assert.equal((await h.toastState(page))[2], 'Geht gerade nicht.');
  assert.deepEqual(log.map((r) => r.method), ['DELETE']);
  assert.equal(await page.locator('.acol.narrow .folder-row').count(), 2);
});

test('member ticks: the whole list goes out, the users table follows without a reload, quick ticks both last', async () => {
  const { page, api, log } = await adminPage(env, peopleSeed());
  await tab(page, 'Abteilungen');
  await page.click(`.acol.narrow .folder-row:has-text("Vertrieb")`);
  log.length = 0;
  const held = await hold(page, 'PATCH', '/api/admin/departments/*');
  await page.locator('.checklist label.check:has-text("Frisch") input').check();
  await held.arrived();
  await page.locator('.checklist label.check:has-text("Olaf") input').check();
  await page.waitForTimeout(200);
  assert.equal(held.count(), 1, 'the second change waits for the first');
  held.release();
  await held.arrived();
  held.release();
  await page.waitForFunction(() => S.A.departments[1].memberIds.length === 3);
  const path = '/api/admin/departments/d%20%C3%A4%231%3Fx';
  assert.deepEqual(writes(log), [
    ['PATCH', path, { memberIds: ['u-anna', 'u-frisch'] }],
    ['PATCH', path, { memberIds: ['u-anna', 'u-frisch', ODD_USER] }],
  ]);
  assert.deepEqual((await overview(api)).departments[1].memberIds, ['u-anna', 'u-frisch', ODD_USER]);
  assert.equal(await page.locator('.acol.narrow .folder-row:has-text("Vertrieb") .muted').textContent(), '3 👤');
  await page.unroute('**/api/admin/departments/*');

  // Unticking drops the user from the department and the department from the user's row.
  await page.locator('.checklist label.check:has-text("Anna") input').uncheck();
  await page.waitForFunction(() => S.A.departments[1].memberIds.length === 2);
  assert.deepEqual(log.at(-1).body, { memberIds: ['u-frisch', ODD_USER] });

  await tab(page, 'Mitarbeiter');
  assert.equal(await userRow(page, 'Frisch').locator('td').nth(1).textContent(), 'Vertrieb');
  assert.equal(await userRow(page, 'Olaf Ost').locator('td').nth(1).textContent(), 'Vertrieb');
  assert.equal(await userRow(page, 'Anna Beispiel').locator('td').nth(1).textContent(), 'Team');
  assert.equal(log.filter((r) => r.method === 'GET').length, 0, 'no reload');
  assert.equal((await h.calls(page, 'sync_now')).length, 0);

  // A refused tick: the server's text, and the box as the page holds the list.
  await tab(page, 'Abteilungen');
  await page.route('**/api/admin/departments/*', (route) =>
    route.fulfill({ status: 400, contentType: 'application/json', body: '{"error":"Nein."}' }));
  await page.locator('.checklist label.check:has-text("Chef") input').check();
  await waitToast(page);
  assert.equal((await h.toastState(page))[2], 'Nein.');
  assert.equal(await page.locator('.checklist label.check:has-text("Chef") input').isChecked(), false);
});

// ---- users --------------------------------------------------------------------------------------------------

test('users table: five columns, departments in the user\'s order, roles, last sign-in in local time, own row', async () => {
  const data = peopleSeed();
  data.users[0].departmentIds = [ODD_DEPT, 'd-team'];
  data.departments[0].memberIds = ['u-neu'];
  data.departments[1].memberIds = [];
  data.departments.push({ id: 'd-leer', name: '', memberIds: ['u-anna'] });
  const { page } = await adminPage(env, data, { timezoneId: 'Europe/Berlin' });
  // An id without a department is left out like one with an empty name.
  await page.evaluate(() => S.A.users[0].departmentIds.push('d-unbekannt'));
  await tab(page, 'Mitarbeiter');
  assert.equal(await page.locator('.users > .toolbar .btn.primary').textContent(), '+ Mitarbeiter anlegen');
  const rows = await tableText(page);
  const chefLogin = rows[4][3];
  assert.match(chefLogin, /^\d\d\.\d\d\.\d\d, \d\d:\d\d$/);
  assert.deepEqual(rows, [
    ['Name', 'Abteilungen', 'Rolle', 'Zuletzt angemeldet', ''],
    ['Anna Beispiel / anna', 'Vertrieb, Team', 'Mitarbeiter', '05.01.26, 09:00', 'BearbeitenLöschen'],
    ['neu / neu', 'Team', 'Mitarbeiter · Startpasswort', 'noch nie', 'BearbeitenLöschen'],
    ['Frisch / frisch', '–', 'Mitarbeiter · Startpasswort', 'noch nie', 'BearbeitenLöschen'],
    ['Chef / chef', '–', 'Admin', chefLogin, 'Bearbeiten'],
    ['Olaf Ost / Olaf.Ost', '–', 'Mitarbeiter · deaktiviert', 'noch nie', 'BearbeitenLöschen'],
  ]);
  assert.deepEqual(await page.locator('.table tbody tr').evaluateAll((rs) => rs.map((r) => r.className)), ['', '', '', '', 'inactive']);
  assert.equal(await userRow(page, 'Frisch').locator('td:nth-child(2) .muted').count(), 1);

  // The same instant in another zone, and summer time.
  const other = await adminPage(env, data, { timezoneId: 'America/New_York' });
  await other.page.evaluate(() => {
    S.A.users[1].lastLogin = '2026-07-01 23:30:00';
    S.adminTab = 'mitarbeiter';
    renderAdmin();
  });
  assert.deepEqual((await tableText(other.page)).slice(1, 3).map((r) => r[3]), ['05.01.26, 03:00', '01.07.26, 19:30']);
});

test('user names derived from the display name, until the user name field gets its own input', async () => {
  const { page } = await adminPage(env, peopleSeed());
  const derived = await page.evaluate(() =>
    [
      '  Büro  Groß-Süd ',
      'Café Nord',
      'Anna Schmidt',
      'ÄÖÜ äöü ß',
      'Jean-Luc O\'Neill_2',
      'a\tb\n c',
      '  ',
      '😀 Émile',
    ].map(usernameFrom),
  );
  assert.deepEqual(derived, ['Buero.Gross-Sued', 'Caf.Nord', 'Anna.Schmidt', 'AeOeUe.aeoeue.ss', 'Jean-Luc.ONeill_2', 'a.b.c', '', '.mile']);

  await tab(page, 'Mitarbeiter');
  const dialogCases = [
    // [what the user name field gets first, display name typed afterwards, user name expected]
    [null, 'Jörg Weiß', 'Joerg.Weiss'],
    ['x', 'Jörg Weiß', 'x'],
    ['Backspace', 'Jörg Weiß', ''],
  ];
  for (const [own, later, want] of dialogCases) {
    await page.click('button:text("+ Mitarbeiter anlegen")');
    const [display, user] = [page.locator('.modal input').nth(0), page.locator('.modal input').nth(1)];
    await display.pressSequentially('Kim');
    assert.equal(await user.inputValue(), 'Kim');
    if (own === 'Backspace') {
      await user.focus();
      await page.keyboard.press('End');
      await page.keyboard.press('Backspace');
      await page.keyboard.press('Backspace');
      await page.keyboard.press('Backspace');
    } else if (own) {
      await user.fill('');
      await user.pressSequentially(own);
    }
    await display.fill(later);
    assert.equal(await user.inputValue(), want, `own input ${own}`);
    await page.keyboard.press('Escape');
    await waitNoDialog(page);
  }
});

test('new user: the dialog, POST then PATCH of two departments, credentials copied as plain text', async () => {
  const { page, api, log } = await adminPage(env, peopleSeed());
  await tab(page, 'Mitarbeiter');
  await page.click('button:text("+ Mitarbeiter anlegen")');
  assert.equal(await page.locator('.modal h3').textContent(), 'Neuer Mitarbeiter');
  const form = await page.locator('.modal-body').evaluate((b) =>
    [...b.querySelectorAll('.field, .section-title, .check, .muted')].map((e) => e.innerText.replace(/\n/g, ' | ')));
  assert.deepEqual(form, [
    'Anzeigename',
    'Benutzername | Damit meldet sich der Mitarbeiter an.',
    'Startpasswort | Neu | Muss beim ersten Anmelden geändert werden.',
    'Abteilungen',
    'Team',
    'Vertrieb',
    'Administrator (darf alles verwalten)',
  ]);
  const inputs = page.locator('.modal input[type="text"]');
  assert.deepEqual(await inputs.evaluateAll((is) => is.map((i) => i.placeholder)), ['z. B. Anna Schmidt', 'z. B. Anna.Schmidt', '']);
  assert.deepEqual(await inputs.nth(1).evaluate((i) => [i.getAttribute('autocapitalize'), i.spellcheck]), ['off', false]);
  const first = await inputs.nth(2).inputValue();
  assert.match(first, /^[A-HJ-NP-Za-km-np-z2-9]{12}$/);
  await page.click('.modal button:text("Neu")');
  const password = await inputs.nth(2).inputValue();
  assert.match(password, /^[A-HJ-NP-Za-km-np-z2-9]{12}$/);
  assert.notEqual(password, first);
  assert.deepEqual(await page.locator('.modal input[type="checkbox"]').evaluateAll((bs) => bs.map((b) => b.checked)), [false, false, false]);

  await inputs.nth(0).fill('  Max  Müller ');
  await page.locator('.modal label.check:has-text("Vertrieb") input').check();
  await page.locator('.modal label.check:has-text("Team") input').check();
  log.length = 0;
  await page.click('.modal .btn.primary:text("Anlegen")');
  await page.waitForSelector('.modal h3:text("Mitarbeiter angelegt")');
  const created = (await overview(api)).users.find((u) => u.username === 'Max.Mueller');
  assert.deepEqual(writes(log), [
    ['POST', '/api/admin/users', { username: 'Max.Mueller', displayName: 'Max  Müller', password, isAdmin: false }],
    ['PATCH', '/api/admin/users/' + encodeURIComponent(created.id), { departmentIds: ['d-team', ODD_DEPT] }],
  ]);
  assert.deepEqual(Object.keys(log[0].body), ['username', 'displayName', 'password', 'isAdmin']);
  assert.deepEqual(created.departmentIds, ['d-team', ODD_DEPT]);
  // Reloaded before the credentials show: the new user's row is there.
  assert.equal(await userRow(page, 'Max.Mueller').locator('td').nth(1).textContent(), 'Team, Vertrieb');

  assert.equal(
    await page.locator('.modal-body p').textContent(),
    'Gib dem Mitarbeiter diese Zugangsdaten (am besten persönlich oder telefonisch, nicht per unverschlüsselter Mail):',
  );
  const lines = `Server: ${api.url}\nBenutzername: Max.Mueller\nStartpasswort: ${password}`;
  assert.equal(await page.locator('.modal pre.creds').textContent(), lines);
  assert.deepEqual(await texts(page, '.modal-actions .btn'), ['Schließen', 'Kopieren & schließen']);
  await page.click('.modal button:text("Kopieren & schließen")');
  await waitNoDialog(page);
  assert.deepEqual((await h.calls(page, 'copy_html')).map((c) => c.args), [{ html: '', text: lines, plain: true }]);
  assert.equal(await page.locator('#toast').isHidden(), true, 'no toast confirms the copy');
  assert.equal((await h.calls(page, 'sync_now')).length, 0, 'no sync after a creation');

  // No department ticked: the POST alone; the new administrator signs in with the start password.
  log.length = 0;
  await page.click('button:text("+ Mitarbeiter anlegen")');
  await inputs.nth(0).fill('Zweite');
  await page.locator('.modal label.check:has-text("Administrator") input').check();
  const second = await inputs.nth(2).inputValue();
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal h3:text("Mitarbeiter angelegt")');
  await page.click('.modal button:text("Schließen")');
  assert.deepEqual(writes(log).map(([m, , b]) => [m, b.isAdmin]), [['POST', true]]);
  const res = await fetch(api.url + '/api/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'Zweite', password: second }),
  });
  const signedIn = await res.json();
  assert.deepEqual([res.status, signedIn.user.isAdmin, signedIn.user.mustChangePassword], [200, true, true]);
  assert.deepEqual(page.pageErrors, []);
});

test('new user refused or half created: the message stays in the dialog with everything entered', async () => {
  const { page, api } = await adminPage(env, peopleSeed());
  await tab(page, 'Mitarbeiter');
  await page.click('button:text("+ Mitarbeiter anlegen")');
  const inputs = page.locator('.modal input[type="text"]');
  await inputs.nth(0).fill('Anna');
  await inputs.nth(1).fill(' anna ');
  await page.click('.modal .btn.primary');
  await page.waitForFunction(() => document.querySelector('.modal-error').textContent !== '');
  assert.equal(await page.locator('.modal-error').textContent(), 'Den Benutzernamen „anna“ gibt es schon.');
  assert.equal(await inputs.nth(1).inputValue(), ' anna ');

  // The user is created, but the departments are refused.
  await page.route('**/api/admin/users/*', (route) =>
    route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"Abteilungen nicht gespeichert."}' }));
  await inputs.nth(1).fill('Anna.Zwei');
  await page.locator('.modal label.check:has-text("Team") input').check();
  await page.click('.modal .btn.primary');
  await page.waitForFunction(() => document.querySelector('.modal-error').textContent === 'Abteilungen nicht gespeichert.');
  assert.equal(await page.locator('.modal h3').textContent(), 'Neuer Mitarbeiter');
  assert.equal(await page.locator('.modal label.check:has-text("Team") input').isChecked(), true);
  const made = (await overview(api)).users.find((u) => u.username === 'Anna.Zwei');
  assert.deepEqual(made.departmentIds, []);
});

test('credential copy: the web view\'s clipboard steps in when the program cannot copy; with neither the dialog stays', async () => {
  const cases = [
    // [clipboard of the web view, dialog closes, text in the dialog's error line]
    ['works', true, ''],
    ['fails', false, 'Zugriff verweigert'],
    ['absent', false, 'Clipboard not available'],
  ];
  for (const [clipboard, closes, error] of cases) {
    const { page } = await adminPage(env, peopleSeed(), { fail: { copy_html: 'Clipboard not available' } });
    await page.evaluate((mode) => {
      window.__written = [];
      const api = mode === 'absent' ? undefined : {
        writeText: (t) => (mode === 'works' ? (window.__written.push(t), Promise.resolve()) : Promise.reject(new Error('Zugriff verweigert'))),
      };
      Object.defineProperty(navigator, 'clipboard', { value: api, configurable: true });
    }, clipboard);
    await tab(page, 'Mitarbeiter');
    await page.click('button:text("+ Mitarbeiter anlegen")');
    await page.locator('.modal input[type="text"]').nth(0).fill('Kopie ' + clipboard);
    await page.click('.modal .btn.primary');
    await page.waitForSelector('.modal h3:text("Mitarbeiter angelegt")');
    const lines = await page.locator('.modal pre.creds').textContent();
    await page.click('.modal button:text("Kopieren & schließen")');
    await page.waitForFunction(() => !document.querySelector('.overlay') || document.querySelector('.modal-error').textContent);
    assert.equal(await page.locator('.overlay').count(), closes ? 0 : 1, clipboard);
    if (!closes) assert.equal(await page.locator('.modal-error').textContent(), error, clipboard);
    assert.deepEqual(await page.evaluate(() => window.__written), clipboard === 'works' ? [lines] : [], clipboard);
    await page.context().close();
  }
});

test('editing oneself: role and active greyed and not sent; no password typed, none sent and no credentials', async () => {
  const { page, log } = await adminPage(env, peopleSeed());
  await tab(page, 'Mitarbeiter');
  assert.equal(await userRow(page, 'Chef').locator('button:text("Löschen")').count(), 0);
  await userRow(page, 'Chef').locator('button:text("Bearbeiten")').click();
  assert.equal(await page.locator('.modal h3').textContent(), 'Chef bearbeiten');
  assert.equal(await page.locator('.modal .field small').textContent(), 'Ändert dein eigenes Passwort.');
  assert.equal(await page.locator('.modal input[placeholder="leer lassen = unverändert"]').inputValue(), '');
  const flags = await page.locator('.modal label.check').evaluateAll((ls) =>
    ls.map((l) => [l.textContent, l.querySelector('input').checked, l.querySelector('input').disabled]));
  assert.deepEqual(flags, [['Team', false, false], ['Vertrieb', false, false], ['Administrator', true, true], ['Aktiv (darf sich anmelden)', true, true]]);

  await page.locator('.modal input[type="text"]').nth(0).fill('Chefin ');
  await page.locator('.modal label.check:has-text("Vertrieb") input').check();
  log.length = 0;
  await page.click('.modal .btn.primary:text("Speichern")');
  await waitNoDialog(page);
  assert.deepEqual(writes(log), [['PATCH', '/api/admin/users/u-chef', { displayName: 'Chefin ', departmentIds: [ODD_DEPT] }]]);
  assert.deepEqual(log.map((r) => r.method), ['PATCH', 'GET']);
  await page.waitForFunction(() => document.querySelector('#status .muted').textContent === 'Chefin ');
  assert.equal((await h.calls(page, 'sync_now')).length, 1);
  assert.equal(await page.locator('.overlay').count(), 0);
});

test('editing another user: role, active and a generated password go out; the new password shows once', async () => {
  const { page, api, log } = await adminPage(env, peopleSeed(), { fail: { copy_html: 'kaputt' } });
  await tab(page, 'Mitarbeiter');
  await userRow(page, 'Olaf Ost').locator('button:text("Bearbeiten")').click();
  assert.equal(await page.locator('.modal h3').textContent(), 'Olaf Ost bearbeiten');
  assert.equal(
    await page.locator('.modal .field small').textContent(),
    'Der Mitarbeiter muss es beim nächsten Anmelden ändern. Er wird auf allen Geräten abgemeldet.',
  );
  assert.deepEqual(await page.locator('.modal input[type="checkbox"]').evaluateAll((bs) => bs.map((b) => [b.checked, b.disabled])), [
    [false, false], [false, false], [false, false], [false, false],
  ]);
  await page.click('.modal button:text("Erzeugen")');
  const password = await page.locator('.modal input[placeholder="leer lassen = unverändert"]').inputValue();
  assert.equal(password.length, 12);
  await page.locator('.modal label.check:has-text("Aktiv") input').check();
  await page.locator('.modal label.check:has-text("Administrator") input').check();
  log.length = 0;
  await page.click('.modal .btn.primary');
  await page.waitForSelector('.modal h3:text("Passwort geändert")');
  const path = '/api/admin/users/' + encodeURIComponent(ODD_USER);
  assert.equal(path, '/api/admin/users/u%20%C3%B6%3F%23');
  assert.deepEqual(writes(log), [['PATCH', path, { displayName: 'Olaf Ost', departmentIds: [], isAdmin: true, active: true, password }]]);
  assert.deepEqual(Object.keys(log[0].body), ['displayName', 'departmentIds', 'isAdmin', 'active', 'password']);
  assert.equal(await page.locator('.modal-body').textContent(), `Benutzername: Olaf.Ost\nNeues Passwort: ${password}`);
  assert.equal((await h.calls(page, 'sync_now')).length, 1);
  // The copy fails and nothing else is tried: the dialog closes all the same.
  await page.click('.modal button:text("Kopieren & schließen")');
  await waitNoDialog(page);
  assert.equal((await h.calls(page, 'copy_html')).length, 1);
  assert.deepEqual(await tableText(page).then((rows) => rows[5].slice(2, 3)), ['Admin · Startpasswort']);
  const olaf = (await overview(api)).users.find((u) => u.id === ODD_USER);
  assert.deepEqual([olaf.isAdmin, olaf.active, olaf.mustChangePassword], [true, true, true]);

  // Deactivating: the row dims and reads "· deaktiviert"; a refusal stays in the dialog.
  await userRow(page, 'Anna Beispiel').locator('button:text("Bearbeiten")').click();
  await page.locator('.modal label.check:has-text("Aktiv") input').uncheck();
  await page.locator('.modal input[type="text"]').nth(0).fill('');
  await page.click('.modal .btn.primary');
  await waitNoDialog(page);
  // The dialog closes before the reload that redraws the table has come back.
  await page.waitForFunction(() => S.A.users.some((u) => u.username === 'anna' && u.active === false));
  const anna = userRow(page, 'anna');
  assert.equal(await anna.getAttribute('class'), 'inactive');
  const annaRow = (await tableText(page))[1];
  assert.deepEqual([annaRow[0], annaRow[2]], ['anna / anna', 'Mitarbeiter · deaktiviert']);

  await page.route('**/api/admin/users/*', (route) =>
    route.fulfill({ status: 403, contentType: 'application/json', body: '{"error":"Verboten."}' }));
  await userRow(page, 'Frisch').locator('button:text("Bearbeiten")').click();
  await page.click('.modal .btn.primary');
  await page.waitForFunction(() => document.querySelector('.modal-error').textContent === 'Verboten.');
  assert.equal(await page.locator('.modal h3').textContent(), 'Frisch bearbeiten');
});

test('deleting a user asks first, then deletes and reloads; a refusal is a toast', async () => {
  const { page, api, log } = await adminPage(env, peopleSeed());
  await tab(page, 'Mitarbeiter');
  await userRow(page, 'Olaf Ost').locator('button:text("Löschen")').click();
  assert.equal(await page.locator('.modal h3').textContent(), 'Mitarbeiter löschen?');
  assert.equal(
    await page.locator('.modal-body').textContent(),
    'Olaf Ost kann sich danach nicht mehr anmelden. Tipp: „Bearbeiten → Aktiv“ abwählen sperrt nur vorübergehend.',
  );
  await page.click('.modal button:text("Abbrechen")');
  log.length = 0;
  await userRow(page, 'neu').locator('button:text("Löschen")').click();
  assert.match(await page.locator('.modal-body').textContent(), /^neu kann sich/);
  await page.click('.modal .btn.danger:text("Löschen")');
  await page.waitForFunction(() => document.querySelectorAll('.table tbody tr').length === 4);
  assert.deepEqual(log.map((r) => r.method + ' ' + r.path), ['DELETE /api/admin/users/u-neu', 'GET /api/admin/overview']);
  const server = await overview(api);
  assert.equal(server.users.some((u) => u.id === 'u-neu'), false);
  assert.deepEqual(server.departments[0].memberIds, ['u-anna']);

  await page.route('**/api/admin/users/*', (route) =>
    route.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"Diesen Mitarbeiter gibt es nicht (mehr)."}' }));
  await userRow(page, 'Frisch').locator('button:text("Löschen")').click();
  await page.click('.modal .btn.danger');
  await waitToast(page);
  assert.equal((await h.toastState(page))[2], 'Diesen Mitarbeiter gibt es nicht (mehr).');
  assert.equal(await page.locator('.table tbody tr').count(), 4);
});
