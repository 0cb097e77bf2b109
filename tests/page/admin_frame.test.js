// Admin mode's frame: the mode button, the tabs, the status text and the autosave of the library.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { adminSuite, userPage, adminPage, puts, hold, overview } = require('./lib/admin');

const env = adminSuite();

const statusText = (page) => page.locator('#status span').first().textContent();
const waitStatus = (page, want) =>
  page.waitForFunction((w) => document.querySelector('#status span')?.textContent === w, want);

// An edit of the library as the views make it: the tree changed in place, then `changed`.
const rename = (page, name) =>
  page.evaluate((n) => {
    lib().folders[0].name = n;
    changed();
  }, name);

test('the mode button switches between user mode and admin mode with its three tabs', async () => {
  const { page, log } = await adminPage(env);
  const top = await page.locator('.topbar > *').evaluateAll((els) => els.map((e) => e.className + ':' + e.textContent));
  assert.deepEqual(top, ['brand:Schnipselhort', 'grow:', 'btn icon:📌', 'btn icon:↻', 'btn primary:Fertig', 'btn icon:⋯']);
  assert.deepEqual(await page.locator('.tabs .tab').allTextContents(), ['Bausteine & Freigaben', 'Abteilungen', 'Mitarbeiter']);
  assert.equal(await page.locator('.tab.active').textContent(), 'Bausteine & Freigaben');
  assert.equal(await statusText(page), '✓ Alle Änderungen gespeichert');
  assert.equal(await page.locator('#status .muted').textContent(), 'Chef');

  await page.click('.tab:text("Mitarbeiter")');
  await page.waitForFunction(() => S.adminTab === 'mitarbeiter');
  assert.equal(await page.locator('.tab.active').textContent(), 'Mitarbeiter');

  // Escape does not hide the window in admin mode.
  await page.keyboard.press('Escape');
  assert.equal((await h.calls(page, 'hide_main')).length, 0);

  await page.click('.topbar button:text("Fertig")');
  await page.waitForSelector('#search');
  assert.equal(await page.locator('.topbar .btn:text("Verwalten")').getAttribute('class'), 'btn');
  assert.equal(await statusText(page), 'Klick auf einen Baustein fügt ihn dort ein, wo du gerade schreibst.');

  // Entering again shows the last load at once and loads anew; the tab is kept.
  await page.click('.topbar button:text("Verwalten")');
  assert.equal(await page.locator('.tab.active').textContent(), 'Mitarbeiter');
  await page.waitForFunction(() => document.querySelectorAll('.tab').length === 3);
  await page.waitForTimeout(100);
  assert.equal(log.filter((r) => r.path === '/api/admin/overview').length, 2);
  assert.deepEqual(puts(log), []);
  assert.deepEqual(page.pageErrors, []);
});

test('"Fertig" during the first load: the late answer leaves user mode alone and serves the next entry', async () => {
  const { page } = await userPage(env, 'chef');
  const load = await hold(page, 'GET', '/api/admin/overview');
  await page.click('.topbar button:text("Verwalten")');
  await load.arrived();
  assert.equal(await page.locator('#body .empty').textContent(), 'Lädt …');
  await page.click('.topbar button:text("Fertig")');
  await page.waitForSelector('#search');
  load.release();
  await page.waitForFunction(() => S.A !== null);
  assert.equal(await page.locator('#body .cols').count(), 1, 'user mode body unchanged');

  await page.unroute('**/api/admin/overview');
  const second = await hold(page, 'GET', '/api/admin/overview');
  await page.click('.topbar button:text("Verwalten")');
  await second.arrived();
  assert.equal(await page.locator('.admin .tabs').count(), 1, 'the loaded data shows at once');
  second.release();
});

test('a failed or unusable first load leaves "Lädt …" with the reason in a toast', async () => {
  const cors = { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' };
  const cases = [
    [{ status: 200, body: '{"library":{"version":"v"}}' }, 'Ungültige Antwort des Servers.'],
    [{ status: 403, body: '{"error":"Nur für Administratoren."}' }, 'Nur für Administratoren.'],
    [{ status: 500, body: 'kaputt' }, 'Fehler 500'],
  ];
  for (const [answer, want] of cases) {
    const { page } = await userPage(env, 'chef');
    await page.route('**/api/admin/overview', (route) => route.fulfill(Object.assign({ headers: cors }, answer)));
    await page.click('.topbar button:text("Verwalten")');
    await page.waitForFunction(() => document.getElementById('toast').className === 'toast error');
    assert.equal((await h.toastState(page))[2], want);
    assert.equal(await page.locator('#body').textContent(), 'Lädt …');
    assert.equal(await page.evaluate(() => S.A), null);
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  }
});

test('a user without administrator rights has no mode button', async () => {
  const { page } = await userPage(env, 'anna');
  assert.equal(await page.locator('.topbar .btn:text("Verwalten")').count(), 0);
});

test('autosave: changes 200 ms apart give one PUT 700 ms after the last, then sync_now', async () => {
  const { page, log, api } = await adminPage(env, undefined, { clock: 'paused' });
  const version = await page.evaluate(() => lib().version);
  for (const name of ['Eins', 'Zwei', 'Drei']) {
    await rename(page, name);
    assert.equal(await statusText(page), 'Änderungen werden gespeichert …');
    await page.clock.runFor(200);
  }
  await page.clock.runFor(499);
  assert.equal(await page.evaluate(() => saving), false, 'nothing sent before 700 ms after the last change');
  await page.clock.runFor(1);
  assert.notEqual(await page.evaluate(() => S.saveState), 'dirty', 'sent at 700 ms');
  await waitStatus(page, '✓ Alle Änderungen gespeichert');
  assert.equal(puts(log).length, 1);
  assert.deepEqual(Object.keys(puts(log)[0].body), ['baseVersion', 'folders']);
  assert.equal(puts(log)[0].body.baseVersion, version);
  assert.equal(puts(log)[0].body.folders[0].name, 'Drei');
  assert.equal((await h.calls(page, 'sync_now')).length, 1);
  const server = await overview(api);
  assert.equal(server.library.folders[0].name, 'Drei');
  assert.equal(await page.evaluate(() => lib().version), server.library.version);
});

test('autosave: a change during a PUT gives exactly one more PUT, based on the first answer\'s version', async () => {
  const { page, log, api } = await adminPage(env, undefined, { clock: 'paused' });
  const held = await hold(page, 'PUT', '/api/admin/library');
  await rename(page, 'Erste');
  await page.clock.runFor(700);
  await held.arrived();
  assert.equal(await statusText(page), 'Speichert …');
  // Two more changes whose delays end while the first PUT is under way: one re-run for both.
  await rename(page, 'Zweite');
  await page.clock.runFor(700);
  await rename(page, 'Dritte');
  await page.clock.runFor(700);
  assert.equal(await statusText(page), 'Änderungen werden gespeichert …');
  const answer = page.waitForResponse((r) => r.request().method() === 'PUT');
  held.release();
  const firstVersion = (await (await answer).json()).version;
  await held.arrived();
  assert.equal(puts(log)[1].body.baseVersion, firstVersion);
  assert.equal(puts(log)[1].body.folders[0].name, 'Dritte');
  held.release();
  await waitStatus(page, '✓ Alle Änderungen gespeichert');
  await page.clock.runFor(60000);
  assert.equal(puts(log).length, 2);
  assert.equal((await overview(api)).library.folders[0].name, 'Dritte');
});

test('autosave: a 409 shows the server\'s text and reloads the server\'s library', async () => {
  const { page, api, token } = await adminPage(env);
  // Another administrator saves meanwhile.
  const other = await overview(api);
  other.library.folders[0].name = 'Von anderswo';
  const res = await fetch(api.url + '/api/admin/library', {
    method: 'PUT',
    headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ baseVersion: other.library.version, folders: other.library.folders }),
  });
  assert.equal(res.status, 200);

  await rename(page, 'Von hier');
  await waitStatus(page, '✓ Alle Änderungen gespeichert');
  const [hidden, kind, msg] = await h.toastState(page);
  assert.equal(hidden, false);
  assert.equal(kind, 'toast error');
  assert.match(msg, /inzwischen an anderer Stelle geändert/);
  assert.equal(await page.evaluate(() => lib().folders[0].name), 'Von anderswo');
  assert.equal(await page.locator('.folder-row .f-name').first().textContent(), 'Von anderswo');
});

test('autosave: a failed save warns in the status bar without a toast; the next save sends the earlier edit too', async () => {
  const { page, log, api } = await adminPage(env, undefined, { clock: 'paused' });
  await page.route('**/api/admin/library', (route) => (route.request().method() === 'PUT' ? route.abort() : route.continue()));
  await page.evaluate(() => {
    lib().folders[0].name = 'Erste Änderung';
    changed();
  });
  await page.clock.runFor(700);
  await waitStatus(page, '⚠ Nicht gespeichert: Keine Verbindung zum Server. Bitte Internetverbindung prüfen.');
  assert.equal(await page.locator('#status span.warn').count(), 1);
  assert.equal((await h.toastState(page))[0], true, 'no toast');
  // The offline text takes the save label's place while the program is offline.
  await h.emit(page, 'sync-status', 'offline');
  await page.clock.runFor(1);
  await waitStatus(page, '⚠ Keine Verbindung zum Server – gespeicherte Bausteine werden angezeigt.');
  await h.emit(page, 'sync-status', 'ok');
  await page.clock.runFor(1);

  await page.unroute('**/api/admin/library');
  await page.evaluate(() => {
    lib().folders[1].name = 'Zweite Änderung';
    changed();
  });
  await page.clock.runFor(700);
  await waitStatus(page, '✓ Alle Änderungen gespeichert');
  assert.equal(puts(log).length, 2);
  const names = (await overview(api)).library.folders.map((f) => f.name);
  assert.deepEqual(names, ['Erste Änderung', 'Zweite Änderung']);
});

// Each way of leaving the current view sends a waiting change first and goes on only when it is saved.
const FLUSHED = [
  ['a folder row', (page) => page.click('.folder-row:has-text("Leer")'), (page) => page.evaluate(() => S.aSelFolder === 'f-leer')],
  ['a snippet row', (page) => page.click('.snip-row:has-text("Abschied")'), (page) => page.evaluate(() => S.aSelSnippet === 's-abschied')],
  ['a tab button', (page) => page.click('.tab:text("Abteilungen")'), (page) => page.evaluate(() => S.adminTab === 'abteilungen')],
  ['"Fertig"', (page) => page.click('.topbar button:text("Fertig")'), (page) => page.evaluate(() => !!document.getElementById('search'))],
  ['the refresh button', (page) => page.click('button[title="Aktualisieren"]'), (page, log) => log.some((r) => r.path === '/api/admin/overview')],
  [
    'signing out',
    async (page) => {
      await page.click('button[title="Menü"]');
      await page.click('.pop-item:text("Abmelden")');
    },
    (page, log) => log.some((r) => r.path === '/api/logout'),
  ],
];

test('signing out with a change waiting gives up on a silent server after 20 s in all, then asks', async () => {
  const silent = await h.silentServer();
  const { page } = await adminPage(env, undefined, { clock: 'paused' });
  try {
    // From here on the server accepts connections and never answers.
    await page.evaluate((url) => {
      S.server = url;
    }, silent.url);
    await rename(page, 'Nie gespeichert');
    await page.click('button[title="Menü"]');
    await page.click('.pop-item:text("Abmelden")');
    for (let i = 0; i < 200 && silent.accepted() === 0; i++) await page.waitForTimeout(25);
    assert.ok(silent.accepted() > 0, 'the waiting change was sent first');
    await page.clock.runFor(19900);
    assert.equal(await page.locator('.overlay').count(), 0);
    // After 20 s the change counts as not saved: dropping it signs out at once, without a further wait.
    await page.clock.runFor(100);
    await page.waitForSelector('.overlay .modal');
    await page.click('.modal-actions button:text("Verwerfen")');
    await page.waitForSelector('form.card.login');
    assert.deepEqual(await h.calls(page, 'set_session'), [{ cmd: 'set_session', args: { server: silent.url, token: null } }]);
    assert.deepEqual(page.pageErrors, []);
  } finally {
    await page.context().close();
    silent.close();
  }
});

test('a waiting change is saved before a row click, a tab change, "Fertig", the refresh and signing out go on', async () => {
  for (const [what, act, done] of FLUSHED) {
    const { page, log, api } = await adminPage(env);
    log.length = 0;
    const held = await hold(page, 'PUT', '/api/admin/library');
    await rename(page, 'Vor dem Wechsel');
    await act(page);
    await held.arrived();
    await page.waitForTimeout(150);
    assert.equal(await done(page, log), false, `${what} waits for the save`);
    held.release();
    await page.waitForFunction(() => S.saveState === 'saved');
    for (let i = 0; i < 50 && !(await done(page, log)); i++) await page.waitForTimeout(20);
    assert.equal(await done(page, log), true, `${what} goes on after the save`);
    assert.equal((await overview(api)).library.folders[0].name, 'Vor dem Wechsel');
    await page.context().close();
  }
});
