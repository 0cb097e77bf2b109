// Start-up, sign-in, password change, sign-out and the end of a session, against the reference server.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { PASSWORDS, LIBRARY, seed, login } = require('./lib/seed');

let ui;
let browser;
let api;
let offline;

before(async () => {
  [ui, browser, api, offline] = await Promise.all([h.serveUi(), h.launchBrowser(), h.startApiServer(seed()), h.closedPortUrl()]);
});

after(async () => {
  await browser.close();
  ui.close();
  api.close();
});

const text = (page, sel) => page.locator(sel).textContent();
const formError = (page) => page.locator('.form-error').textContent();

async function signIn(page, username, password, server) {
  await page.fill('input[autocomplete="username"]', username);
  await page.fill('input[autocomplete="current-password"]', password);
  if (server !== undefined) {
    if ((await page.getAttribute('details.advanced', 'open')) === null) await page.click('details.advanced summary');
    await page.fill('input[type="url"]', server);
  }
  await page.click('button[type="submit"]');
}

async function waitFormError(page, want) {
  await page.waitForFunction((w) => document.querySelector('.form-error')?.textContent === w, want);
}

// A start with a session the program stored: signed in from the test, the shell on screen with the library.
async function storedSession(username) {
  const { body } = await login(api.url, username);
  const page = await h.openPage(browser, ui, { state: { server: api.url, token: body.token, folders: LIBRARY } });
  await page.waitForSelector('.shell');
  return { page, token: body.token };
}

test('a start without a stored session shows the empty sign-in form with the focus on the user name', async () => {
  const page = await h.openPage(browser, ui, { state: { server: api.url } });
  await page.waitForSelector('form.card.login');
  assert.equal(await formError(page), '');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('autocomplete')), 'username');
  assert.equal(await page.inputValue('input[type="url"]'), api.url);
  assert.equal(await text(page, 'button[type="submit"]'), 'Anmelden');
  assert.deepEqual(page.pageErrors, []);
});

test('without get_state the page starts from the build\'s server address', async () => {
  const page = await h.openPage(browser, ui, { bridge: false });
  await page.waitForSelector('form.card.login');
  assert.equal(await page.inputValue('input[type="url"]'), h.DEFAULT_SERVER_URL);
  assert.equal(await page.evaluate(() => invoke('sync_now').catch((e) => e.message)), 'Nur in der App verfügbar');
});

test('sign-in: refused, no connection, kept address, then success hands server and token to the program', async () => {
  const page = await h.openPage(browser, ui, { state: { server: api.url } });
  await page.waitForSelector('form.card.login');

  await signIn(page, 'anna', 'falsch');
  await waitFormError(page, 'Benutzername oder Passwort ist falsch.');
  assert.equal(await page.inputValue('input[autocomplete="username"]'), 'anna');
  assert.equal(await page.inputValue('input[autocomplete="current-password"]'), 'falsch');
  assert.equal(await page.isEnabled('button[type="submit"]'), true);

  const failed = [];
  page.on('requestfailed', (r) => failed.push(r.url()));
  await signIn(page, 'anna', PASSWORDS.anna, offline);
  await waitFormError(page, 'Keine Verbindung zum Server. Bitte Internetverbindung prüfen.');
  // An emptied address field keeps the last one: still no connection.
  await signIn(page, 'anna', PASSWORDS.anna, '');
  for (let i = 0; i < 100 && failed.length < 2; i++) await page.waitForTimeout(50);
  await page.waitForFunction(() => !document.querySelector('button[type="submit"]').disabled);
  assert.deepEqual(failed, [offline + '/api/login', offline + '/api/login']);
  assert.equal(await formError(page), 'Keine Verbindung zum Server. Bitte Internetverbindung prüfen.');
  assert.deepEqual(await h.calls(page, 'set_session'), []);

  await signIn(page, '  anna ', PASSWORDS.anna, `  ${api.url}/  `);
  await page.waitForSelector('.shell');
  const [call] = await h.calls(page, 'set_session');
  assert.equal(call.args.server, api.url);
  assert.match(call.args.token, /^\S+$/);
  assert.equal(await page.evaluate(() => S.server), api.url);
  assert.equal(await text(page, '#status .muted'), 'Anna Beispiel');
  // The library the program still holds until its first download: none here.
  assert.equal(await text(page, '#body .empty p'), 'Dir wurden noch keine Bausteine freigegeben.');
  assert.deepEqual(page.pageErrors, []);
});

test('a forced password change after sign-in sends the typed password as the current one', async () => {
  const page = await h.openPage(browser, ui, { state: { server: api.url } });
  await page.waitForSelector('form.card.login');
  const requests = [];
  page.on('request', (r) => r.method() === 'POST' && requests.push(new URL(r.url()).pathname));

  await signIn(page, 'neu', PASSWORDS.neu);
  await page.waitForSelector('text=Neues Passwort festlegen');
  assert.equal(await page.locator('input[autocomplete="current-password"]').count(), 0);
  assert.equal(await page.locator('button.link').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement === document.querySelectorAll('input[autocomplete="new-password"]')[0]), true);
  // A library arriving meanwhile does not lead past the forced change.
  await h.emit(page, 'library', LIBRARY);
  await page.waitForFunction(() => S.folders.length === 2);
  assert.equal(await page.locator('.shell').count(), 0);

  const [next, repeat] = await page.locator('input[autocomplete="new-password"]').all();
  await next.fill('kurz123');
  await repeat.fill('anders12');
  await page.click('button[type="submit"]');
  await waitFormError(page, 'Das neue Passwort muss mindestens 8 Zeichen lang sein.');
  await next.fill('neues-passwort-1');
  await page.click('button[type="submit"]');
  await waitFormError(page, 'Die beiden neuen Passwörter stimmen nicht überein.');
  assert.deepEqual(requests, ['/api/login']);

  await repeat.fill('neues-passwort-1');
  await page.click('button[type="submit"]');
  await page.waitForSelector('.shell');
  assert.equal(await text(page, '#toast'), 'Passwort geändert.');
  assert.equal((await h.calls(page, 'sync_now')).length, 1);
  assert.equal((await login(api.url, 'neu', 'neues-passwort-1')).status, 200);
  assert.equal((await login(api.url, 'neu', PASSWORDS.neu)).status, 401);
});

test('a stored session the server no longer knows ends on the sign-in form with the re-sign-in text', async () => {
  const page = await h.openPage(browser, ui, { state: { server: api.url, token: 'abgelaufen', folders: LIBRARY } });
  await waitFormError(page, 'Bitte melde dich erneut an.');
  assert.deepEqual(await h.calls(page, 'set_session'), [{ cmd: 'set_session', args: { server: api.url, token: null } }]);
  assert.equal((await h.calls(page, 'show_main_window')).length, 1);
  await page.waitForTimeout(50);
  assert.equal(await formError(page), 'Bitte melde dich erneut an.');
});

test('a start without connection shows the held library for an unnamed user', async () => {
  const page = await h.openPage(browser, ui, {
    state: { server: offline, token: 'gespeichert', folders: LIBRARY, status: 'offline' },
  });
  await page.waitForSelector('.shell');
  assert.equal(await text(page, '.folder-row.selected .f-name'), 'Allgemein');
  assert.equal(await page.locator('.item:not(.folder)').count(), 2);
  assert.equal(await text(page, '#status .muted'), '');
  assert.equal(await text(page, '#status .warn'), '⚠ Keine Verbindung zum Server – gespeicherte Bausteine werden angezeigt.');
  assert.deepEqual(await h.calls(page, 'set_session'), []);
});

test('a stored session that must change its password gets the form with the current password', async () => {
  const { body } = await login(api.url, 'frisch');
  const page = await h.openPage(browser, ui, { state: { server: api.url, token: body.token } });
  await page.waitForSelector('text=Neues Passwort festlegen');
  assert.equal(await page.locator('input[autocomplete="current-password"]').count(), 1);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('autocomplete')), 'current-password');
  assert.equal(await page.locator('button.link').count(), 0);
});

test('the sync status "auth" ends the session; signed out it is only stored', async () => {
  const { page } = await storedSession('anna');
  await h.emit(page, 'sync-status', 'auth');
  await waitFormError(page, 'Deine Sitzung ist abgelaufen. Bitte melde dich erneut an.');
  assert.deepEqual(await h.calls(page, 'set_session'), [{ cmd: 'set_session', args: { server: api.url, token: null } }]);
  assert.equal((await h.calls(page, 'show_main_window')).length, 1);

  await h.emit(page, 'sync-status', 'auth');
  await page.waitForFunction(() => S.status === 'auth');
  await h.emit(page, 'sync-status', 'ok');
  await page.waitForFunction(() => S.status === 'ok');
  assert.equal((await h.calls(page, 'set_session')).length, 1);
});

test('a 401 from the password change ends the session; a voluntary change can be cancelled', async () => {
  const { page, token } = await storedSession('anna');

  await page.click('button[title="Menü"]');
  await page.click('.pop-item:text("Passwort ändern")');
  await page.waitForSelector('text=Passwort ändern');
  assert.equal(await page.locator('.popover').count(), 0);
  await page.click('button.link:text("Abbrechen")');
  await page.waitForSelector('.shell');

  await page.click('button[title="Menü"]');
  await page.click('.pop-item:text("Passwort ändern")');
  // The session ends elsewhere meanwhile.
  await fetch(api.url + '/api/logout', { method: 'POST', headers: { Authorization: 'Bearer ' + token } });
  await page.fill('input[autocomplete="current-password"]', PASSWORDS.anna);
  for (const input of await page.locator('input[autocomplete="new-password"]').all()) await input.fill('anna-neu-12345');
  await page.click('button[type="submit"]');
  await waitFormError(page, 'Deine Sitzung ist abgelaufen. Bitte melde dich erneut an.');
  assert.equal(await page.locator('button:text("Anmelden")').count(), 1);
});

test('signing out tells the server, clears the program\'s session and shows the empty form', async () => {
  const { page, token } = await storedSession('anna');
  await page.click('button[title="Menü"]');
  await page.click('.pop-item:text("Abmelden")');
  await page.waitForSelector('form.card.login');
  assert.equal(await formError(page), '');
  assert.deepEqual(await h.calls(page, 'set_session'), [{ cmd: 'set_session', args: { server: api.url, token: null } }]);
  const me = await fetch(api.url + '/api/me', { headers: { Authorization: 'Bearer ' + token } });
  assert.equal(me.status, 401);
  // The program empties its library; the page keeps nothing of it.
  await page.waitForFunction(() => S.folders.length === 0 && S.user === null && S.token === null);
});

test('a server that accepts and never answers: start, sign-out and sign-in give up after 20 s as without one', async () => {
  const silent = await h.silentServer();
  const page = await h.openPage(browser, ui, { state: { server: silent.url, token: 'gespeichert', folders: LIBRARY }, clock: 'paused' });
  // The page's time stands still: a request is under way once the server holds a new connection.
  const sent = async (before) => {
    for (let i = 0; i < 200 && silent.accepted() <= before; i++) await page.waitForTimeout(25);
    assert.ok(silent.accepted() > before, 'the request reached the server');
  };
  const NO_CONNECTION = 'Keine Verbindung zum Server. Bitte Internetverbindung prüfen.';
  try {
    // Start with a stored session: no answer to /api/me, then the held library for the unnamed user.
    await sent(0);
    await page.clock.runFor(19900);
    assert.equal(await page.locator('#app > *').count(), 0);
    await page.clock.runFor(100);
    await page.waitForSelector('.shell');
    assert.equal(await text(page, '#status .muted'), '');
    assert.equal(await page.locator('.item:not(.folder)').count(), 2);

    // Sign-out: no answer to /api/logout, and the program's session is cleared all the same.
    let before = silent.accepted();
    await page.click('button[title="Menü"]');
    await page.click('.pop-item:text("Abmelden")');
    await sent(before);
    await page.clock.runFor(19900);
    assert.equal(await page.locator('form.card.login').count(), 0);
    await page.clock.runFor(100);
    await page.waitForSelector('form.card.login');
    assert.equal(await formError(page), '');
    assert.deepEqual(await h.calls(page, 'set_session'), [{ cmd: 'set_session', args: { server: silent.url, token: null } }]);

    // Sign-in: the connection text after 20 s, and the address can be corrected.
    before = silent.accepted();
    await signIn(page, 'anna', PASSWORDS.anna);
    await sent(before);
    await page.clock.runFor(19900);
    assert.equal(await page.isDisabled('button[type="submit"]'), true);
    assert.equal(await formError(page), '');
    await page.clock.runFor(100);
    await waitFormError(page, NO_CONNECTION);
    assert.equal(await page.isEnabled('button[type="submit"]'), true);
    await signIn(page, 'anna', PASSWORDS.anna, api.url);
    await page.waitForSelector('.shell');
    assert.equal(await text(page, '#status .muted'), 'Anna Beispiel');
    assert.deepEqual(page.pageErrors, []);
  } finally {
    await page.context().close();
    silent.close();
  }
});
