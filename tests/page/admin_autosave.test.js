// The autosave when the server is slow, away or refusing: a save whose answer never came, failed saves tried
// again by themselves, and quitting or signing out with a change the server does not have yet.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { adminSuite, adminPage, puts, overview } = require('./lib/admin');

const env = adminSuite();

const NO_CONNECTION = '⚠ Nicht gespeichert: Keine Verbindung zum Server. Bitte Internetverbindung prüfen.';
const SAVED = '✓ Alle Änderungen gespeichert';
const DROP_TITLE = 'Nicht gespeicherte Änderungen verwerfen?';

const statusText = (page) => page.locator('#status span').first().textContent();
const names = (folders) => folders.map((f) => f.name);

// An edit of the library as the views make it: the tree changed in place, then `changed`.
const rename = (page, index, name) =>
  page.evaluate(([i, n]) => {
    lib().folders[i].name = n;
    changed();
  }, [index, name]);

// The page's autosave at rest: no save under way.
const idle = (page) => page.waitForFunction(() => !saving);

// Takes the server away from the page's library saves: every PUT fails as if nothing listened, until `up()`.
async function serverDown(page) {
  const handler = (route) => (route.request().method() === 'PUT' ? route.abort('connectionrefused') : route.continue());
  await page.route('**/api/admin/library', handler);
  return { up: () => page.unroute('**/api/admin/library', handler) };
}

// Another administrator saves the library with one folder renamed.
async function otherAdminRenames(api, token, index, name) {
  const other = await overview(api);
  other.library.folders[index].name = name;
  const res = await fetch(api.url + '/api/admin/library', {
    method: 'PUT',
    headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ baseVersion: other.library.version, folders: other.library.folders }),
  });
  assert.equal(res.status, 200);
}

test('a save whose answer never came: applied, the next edit goes on quietly; not applied, a real conflict as ever', async () => {
  // [the held save reaches the server, another administrator saves meanwhile, server's folder names at the end,
  //  a conflict toast]
  const cases = [
    [true, false, ['Erste', 'Zweite'], false],
    [false, true, ['Von anderswo', 'Leer'], true],
  ];
  for (const [lands, other, want, conflict] of cases) {
    const label = `lands ${lands}, other ${other}`;
    const { page, api, token, log } = await adminPage(env, undefined, { clock: 'paused' });
    // The first PUT: the server gets it (or not), and its answer is held back past the page's limit.
    let reached = false;
    let release;
    const released = new Promise((resolve) => (release = resolve));
    await page.route('**/api/admin/library', async (route) => {
      if (route.request().method() !== 'PUT' || reached) return route.continue();
      const response = lands ? await route.fetch() : null;
      reached = true;
      await released;
      await (response ? route.fulfill({ response }) : route.abort()).catch(() => {});
    });

    await rename(page, 0, 'Erste');
    await page.clock.runFor(700);
    for (let i = 0; i < 500 && !reached; i++) await new Promise((r) => setTimeout(r, 10));
    assert.equal(reached, true, label);
    if (other) await otherAdminRenames(api, token, 0, 'Von anderswo');
    await page.clock.runFor(20000);
    await idle(page);
    assert.equal(await statusText(page), NO_CONNECTION, label);
    release();

    await rename(page, 1, 'Zweite');
    assert.equal(await statusText(page), NO_CONNECTION, 'the warning stands until a save succeeds');
    await page.clock.runFor(700);
    await page.waitForFunction(() => S.saveState === 'saved');
    assert.deepEqual(names((await overview(api)).library.folders), want, label);
    assert.deepEqual(names(await page.evaluate(() => lib().folders)), want, label);
    const [hidden, , text] = await h.toastState(page);
    assert.equal(!hidden, conflict, label);
    if (conflict) assert.match(text, /inzwischen an anderer Stelle geändert/, label);
    assert.equal(await statusText(page), SAVED, label);
    assert.ok(puts(log).length >= 2, label);
    assert.deepEqual(page.pageErrors, [], label);
    await page.context().close();
  }
});

test('the server away and back: the save is tried again after 2, 5, 10 and 30 s and the change arrives whole', async () => {
  const { page, api, log } = await adminPage(env, undefined, { clock: 'paused' });
  const server = await serverDown(page);
  await page.evaluate(() => {
    lib().folders[0].name = 'Offline bearbeitet';
    lib().folders[0].snippets[0].text = 'Neuer Text';
    changed();
  });
  await page.clock.runFor(700);
  await idle(page);
  assert.equal(await statusText(page), NO_CONNECTION);
  assert.equal((await h.toastState(page))[0], true, 'no toast');

  for (const pause of [2000, 5000, 10000]) {
    const before = puts(log).length;
    await page.clock.runFor(pause - 1);
    assert.equal(await page.evaluate(() => saving), false, `nothing sent before ${pause} ms`);
    await page.clock.runFor(1);
    await idle(page);
    assert.equal(puts(log).length, before + 1, `tried again after ${pause} ms`);
    assert.equal(await statusText(page), NO_CONNECTION);
  }
  // An edit while the server is away goes with the next try and keeps the warning.
  await rename(page, 1, 'Auch offline');
  assert.equal(await statusText(page), NO_CONNECTION);
  await page.clock.runFor(700);
  await idle(page);
  await server.up();
  const before = puts(log).length;
  await page.clock.runFor(29999);
  assert.equal(puts(log).length, before, 'the pause keeps growing to 30 s');
  await page.clock.runFor(1);
  await page.waitForFunction(() => S.saveState === 'saved');
  assert.equal(await statusText(page), SAVED);

  const mine = await page.evaluate(() => JSON.stringify(lib().folders));
  const theirs = (await overview(api)).library;
  assert.deepEqual(theirs.folders, JSON.parse(mine));
  assert.deepEqual(names(theirs.folders), ['Offline bearbeitet', 'Auch offline']);
  assert.equal(theirs.folders[0].snippets[0].text, 'Neuer Text');
  assert.equal(await page.evaluate(() => lib().version), theirs.version);
  assert.deepEqual(page.pageErrors, []);
});

test('failures that may pass are tried again, refusals are not; a click on a folder tries at once', async () => {
  const { page, api, log } = await adminPage(env, undefined, { clock: 'paused' });
  const cors = { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' };
  // [how the PUT fails, whether it is tried again]
  const cases = [
    [(route) => route.abort('connectionreset'), true],
    [(route) => route.fulfill({ status: 503, headers: cors, body: '{"error":"Wartung."}' }), true],
    [(route) => route.fulfill({ status: 500, headers: cors, body: '' }), true],
    [(route) => route.fulfill({ status: 400, headers: cors, body: '{"error":"Ungültige Bibliothek."}' }), false],
    [(route) => route.fulfill({ status: 403, headers: cors, body: '{"error":"Nur für Administratoren."}' }), false],
  ];
  for (const [i, [fail, retried]] of cases.entries()) {
    const handler = (route) => (route.request().method() === 'PUT' ? fail(route) : route.continue());
    await page.route('**/api/admin/library', handler);
    await rename(page, 0, 'Versuch ' + i);
    await page.clock.runFor(700);
    await idle(page);
    assert.equal(await page.evaluate(() => S.saveState), 'error', `case ${i}`);
    const before = puts(log).length;
    await page.clock.runFor(2000);
    await idle(page);
    assert.equal(puts(log).length - before, retried ? 1 : 0, `case ${i} tried again`);
    if (retried) {
      // The refresh tries at once, and its reload keeps the edit that waits for the next try.
      await page.evaluate(() => (window.__before = S.A));
      await page.click('button[title="Aktualisieren"]');
      await page.waitForFunction(() => S.A !== window.__before);
      assert.equal(puts(log).length - before, 2, `case ${i}: refresh tries at once`);
      assert.deepEqual(await page.evaluate(() => [lib().folders[0].name, S.saveState]), ['Versuch ' + i, 'error'], `case ${i}`);
    }
    await page.unroute('**/api/admin/library', handler);
    // A click on a folder row sends a waiting retry at once; after a refusal only the next edit sends again.
    if (!retried) await rename(page, 0, 'Versuch ' + i);
    await page.click('.admin .folder-row:has-text("Leer")');
    await page.waitForFunction(() => S.saveState === 'saved');
    assert.equal((await overview(api)).library.folders[0].name, 'Versuch ' + i, `case ${i}`);
  }
  assert.deepEqual(page.pageErrors, []);
});

// The three ways to leave with a change: the menu's "App beenden", the program's request to quit (the tray) and
// the menu's "Abmelden"; `left` tells whether the page has gone.
const menu = (item) => async (page) => {
  await page.click('button[title="Menü"]');
  await page.click(`.pop-item:text("${item}")`);
};
const quitCalled = async (page) => (await h.calls(page, 'quit_app')).length > 0;
const LEAVING = [
  ['"App beenden"', menu('App beenden'), quitCalled],
  ['the request to quit', (page) => h.emit(page, 'quit-requested', null), quitCalled],
  ['"Abmelden"', menu('Abmelden'), async (page) => (await page.locator('form.card.login').count()) > 0],
];

test('quitting right after an edit waits for its save, the typing in the editor included', async () => {
  for (const [what, leave, left] of LEAVING.slice(0, 2)) {
    const { page, api, log } = await adminPage(env);
    await page.click('.snip-row:has-text("Abschied")');
    await page.waitForSelector('.snip-editor .editor');
    // Every save waits at this gate until the test opens it. On a slow machine the autosave may send the rename
    // before the leaving does, and the editor's typing then follows in a second save: both must be answered first.
    let held = 0;
    let open;
    const gate = new Promise((resolve) => (open = resolve));
    await page.route('**/api/admin/library', async (route) => {
      if (route.request().method() !== 'PUT') return route.continue();
      held++;
      await gate;
      await route.continue();
    });
    await rename(page, 1, 'Kurz vor Schluss');
    // Typed a moment ago: the editor's own pause has not passed yet.
    await page.locator('.snip-editor .editor').evaluate((area) => {
      area.innerHTML = 'Bis <b>bald</b>';
      area.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await leave(page);
    await page.waitForFunction(() => saving);
    for (let i = 0; i < 500 && !held; i++) await new Promise((r) => setTimeout(r, 10));
    assert.equal(await left(page), false, `${what}: not before the save is answered`);
    open();
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'quit_app'));
    assert.equal(await page.evaluate(() => S.saveState), 'saved', what);
    const sent = puts(log).at(-1).body.folders;
    assert.equal(sent[1].name, 'Kurz vor Schluss', what);
    assert.equal(sent[0].snippets[1].html, 'Bis <b>bald</b>', what);
    const server = (await overview(api)).library.folders;
    assert.equal(server[0].snippets[1].html, 'Bis <b>bald</b>', what);
    // The program heard of the unsaved change and of its end, then the quit, in that order.
    const order = (await h.calls(page)).filter((c) => ['set_unsaved', 'quit_app'].includes(c.cmd));
    assert.deepEqual(order, [
      { cmd: 'set_unsaved', args: { on: true } },
      { cmd: 'set_unsaved', args: { on: false } },
      { cmd: 'quit_app' },
    ], what);
    assert.equal(await page.locator('.overlay').count(), 0, what);
    await page.context().close();
  }
});

test('with everything saved, quitting asks nothing and the program is told of no unsaved change', async () => {
  const { page } = await adminPage(env);
  await h.emit(page, 'quit-requested', null);
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'quit_app'));
  assert.equal(await page.locator('.overlay').count(), 0);
  assert.deepEqual(await h.calls(page, 'set_unsaved'), []);
});

test('quitting or signing out with the server away asks; cancelling keeps the change, which is saved later', async () => {
  for (const [what, leave, left] of LEAVING) {
    const { page, api } = await adminPage(env, undefined, { clock: 'paused' });
    const server = await serverDown(page);
    await rename(page, 0, 'Nicht verlieren');
    await leave(page);
    // The program's events reach the page on a timer of its own.
    await page.clock.runFor(1);
    await page.waitForSelector('.overlay .modal');
    const dialog = await page.locator('.overlay .modal').evaluate((m) => [
      m.querySelector('h3').textContent,
      [...m.querySelectorAll('.modal-actions button')].map((b) => b.textContent + ':' + b.className),
    ]);
    assert.deepEqual(dialog, [DROP_TITLE, ['Abbrechen:btn', 'Verwerfen:btn danger']], what);
    await page.click('.modal-actions button:text("Abbrechen")');
    assert.equal(await page.locator('.overlay').count(), 0, what);
    assert.equal(await left(page), false, what);
    assert.deepEqual(
      await page.evaluate(() => [S.mode, !!S.token, lib().folders[0].name, S.saveState]),
      ['admin', true, 'Nicht verlieren', 'error'],
      what,
    );
    assert.equal(await statusText(page), NO_CONNECTION, what);
    assert.deepEqual(await h.calls(page, 'set_session'), [], what);

    // The retries go on: back up, the change arrives.
    await server.up();
    await page.clock.runFor(5000);
    await page.waitForFunction(() => S.saveState === 'saved');
    assert.equal((await overview(api)).library.folders[0].name, 'Nicht verlieren', what);

    // Away again: this time the change is dropped, and the page goes.
    const again = await serverDown(page);
    await rename(page, 0, 'Verworfen');
    await leave(page);
    await page.clock.runFor(1);
    await page.waitForSelector('.overlay .modal');
    await page.click('.modal-actions button:text("Verwerfen")');
    await again.up();
    await page.waitForFunction(async () => !document.querySelector('.overlay'));
    for (let i = 0; i < 200 && !(await left(page)); i++) await page.clock.runFor(50);
    assert.equal(await left(page), true, what);
    // The program heard of each unsaved change and of its saving; a sign-out also of the dropped admin data, and a
    // cancelled quit once more of the change still unsaved, so that the tray's next "Beenden" asks again.
    const told = (await h.calls(page, 'set_unsaved')).map((c) => c.args.on);
    assert.deepEqual(told, what === '"Abmelden"' ? [true, false, true, false] : [true, true, false, true], what);
    await page.clock.runFor(60000);
    assert.equal((await overview(api)).library.folders[0].name, 'Nicht verlieren', `${what}: nothing sent after`);
    assert.deepEqual(page.pageErrors, [], what);
    await page.context().close();
  }
});
