// The page's base layer: element builder, toast, dialogs, server access and the folder-tree helpers.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const h = require('./lib/harness');

let ui;
let browser;
let page;
let fixture;
const seen = [];

// Odd answers a real server may give, with the CORS headers a page from another origin needs.
function startFixture() {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      res.setHeader('Access-Control-Allow-Origin', '*');
      res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type');
      res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PUT, PATCH, DELETE');
      if (req.method === 'OPTIONS') return res.writeHead(204).end();
      // Headers and the start of the body, then nothing more.
      if (req.url === '/stall') return res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': '100' }).write('{"a":');
      seen.push({ method: req.method, url: req.url, auth: req.headers.authorization, type: req.headers['content-type'], body });
      const answers = {
        '/ok': [200, '{"a":1}'],
        '/nobody': [204, ''],
        '/scalar': [200, '5'],
        '/notjson': [500, '<html>kaputt</html>'],
        '/errjson': [418, '{"error":"Der Server ist eine Teekanne."}'],
        '/emptyerror': [400, '{"error":""}'],
        '/api/login': [401, '{"error":"Falsch."}'],
        '/api/me/password': [401, '{"error":"Abgelaufen."}'],
      };
      // Under /broken every answer is a bare success without the records the page expects.
      const [status, text] = req.url.startsWith('/broken/') ? [200, '{}'] : answers[req.url.replace(/^\/base/, '')] || [404, ''];
      res.writeHead(status, { 'Content-Type': 'application/json' }).end(text);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })));
}

before(async () => {
  [ui, browser, fixture] = await Promise.all([h.serveUi(), h.launchBrowser(), startFixture()]);
  page = await h.openPage(browser, ui, {});
  await page.waitForSelector('form.card.login');
});

after(async () => {
  await browser.close();
  ui.close();
  fixture.close();
});

test('h applies properties by kind and flattens its children', async () => {
  const got = await page.evaluate(() => {
    let clicks = 0;
    const el = h(
      'div',
      { a: false, b: null, c: undefined, d: true, e: 0, f: '', class: 'x y', onclick: () => clicks++, title: 'T' },
      [['one', [2]], null, false, undefined, h('span', null, 'three')],
      4.5,
    );
    el.click();
    const input = h('input', { type: 'checkbox', checked: 'yes', value: 'v' });
    return {
      html: el.outerHTML,
      clicks,
      checked: input.checked,
      value: input.value,
      disabled: h('button', { disabled: true }).disabled,
      enabled: h('button', { disabled: false }).disabled,
      inner: h('p', { html: '<b>x</b>' }).innerHTML,
    };
  });
  assert.equal(got.html, '<div d="" e="0" f="" class="x y" title="T">one2<span>three</span>4.5</div>');
  assert.equal(got.clicks, 1);
  assert.equal(got.checked, true);
  assert.equal(got.value, 'v');
  assert.equal(got.disabled, true);
  assert.equal(got.enabled, false);
  assert.equal(got.inner, '<b>x</b>');
});

test('the folder-tree helpers walk depth first', async () => {
  const got = await page.evaluate(() => {
    const tree = [
      { id: 'a', name: 'A', snippets: [{ id: 's1', name: '1' }], subfolders: [{ id: 'b', name: 'B', snippets: [{ id: 's2', name: '2' }], subfolders: [{ id: 'c', name: 'C', snippets: [], subfolders: [] }] }] },
      { id: 'd', name: 'D', snippets: [{ id: 's3', name: '3' }, { id: 's2', name: 'second' }] },
    ];
    const loc = locateFolder(tree, 'c');
    const top = locateFolder(tree, 'd');
    const snip = locateSnippet(tree, 's2');
    return {
      empty: flatten([]),
      flat: flatten(tree).map((e) => [e.folder.id, e.depth, e.path]),
      loc: [loc.folder.id, loc.parent.id, loc.index, loc.list === tree[0].subfolders[0].subfolders],
      top: [top.parent, top.index],
      snip: [snip.folder.id, snip.index, snip.snippet.name],
      ancestors: ancestorsOf(tree, 'c').map((f) => f.id),
      noAncestors: [ancestorsOf(tree, 'a'), ancestorsOf(tree, 'zz')],
      missing: [locateFolder(tree, 'zz'), locateSnippet(tree, 'zz')],
      counts: [countItems(tree), countItems([{ id: 'x', name: 'X', snippets: [] }])],
    };
  });
  assert.deepEqual(got.empty, []);
  assert.deepEqual(got.flat, [
    ['a', 0, 'A'],
    ['b', 1, 'A › B'],
    ['c', 2, 'A › B › C'],
    ['d', 0, 'D'],
  ]);
  assert.deepEqual(got.loc, ['c', 'b', 0, true]);
  assert.deepEqual(got.top, [null, 1]);
  assert.deepEqual(got.snip, ['b', 0, '2']);
  assert.deepEqual(got.ancestors, ['b', 'a']);
  assert.deepEqual(got.noAncestors, [[], []]);
  assert.deepEqual(got.missing, [null, null]);
  assert.deepEqual(got.counts, [{ f: 4, s: 4 }, { f: 1, s: 0 }]);
});

test('genPassword gives 12 characters without the easily confused ones; uid gives fresh ids', async () => {
  const got = await page.evaluate(() => ({
    pw: Array.from({ length: 300 }, genPassword),
    ids: Array.from({ length: 50 }, uid),
  }));
  for (const pw of got.pw) assert.match(pw, /^[A-HJ-NP-Za-km-np-z2-9]{12}$/);
  // All 56 characters turn up in 3,600 draws.
  assert.equal(new Set(got.pw.join('')).size, 56);
  assert.equal(new Set(got.ids).size, 50);
});

test('api: address, headers and body, answers without JSON, error texts and statuses', async () => {
  const base = fixture.url + '/base/';
  const got = await page.evaluate(async (server) => {
    S.server = server;
    const settle = (p) => p.then((v) => ['ok', v], (e) => ['fail', e.message, e.status]);
    const out = {};
    out.ok = await settle(api('POST', '/ok', { b: 1, a: [2] }));
    out.get = await settle(api('GET', '/ok'));
    S.token = 'tok';
    out.withToken = await settle(api('GET', '/ok'));
    out.nobody = await settle(api('DELETE', '/nobody'));
    out.scalar = await settle(api('GET', '/scalar'));
    out.notjson = await settle(api('GET', '/notjson'));
    out.errjson = await settle(api('GET', '/errjson'));
    out.emptyerror = await settle(api('GET', '/emptyerror'));
    out.login = await settle(api('POST', '/api/login', {}));
    out.tokenAfterLogin = S.token;
    out.password = await settle(api('POST', '/api/me/password', {}));
    out.tokenAfterPassword = S.token;
    S.server = 'http://127.0.0.1:1';
    out.offline = await settle(api('GET', '/ok'));
    return out;
  }, base);
  assert.deepEqual(got.ok, ['ok', { a: 1 }]);
  assert.deepEqual(seen[0], { method: 'POST', url: '/base/ok', auth: undefined, type: 'application/json', body: '{"b":1,"a":[2]}' });
  assert.deepEqual(seen[1], { method: 'GET', url: '/base/ok', auth: undefined, type: 'application/json', body: '' });
  assert.equal(seen[2].auth, 'Bearer tok');
  assert.deepEqual(got.nobody, ['ok', {}]);
  assert.deepEqual(got.scalar, ['ok', {}]);
  assert.deepEqual(got.notjson, ['fail', 'Fehler 500', 500]);
  assert.deepEqual(got.errjson, ['fail', 'Der Server ist eine Teekanne.', 418]);
  assert.deepEqual(got.emptyerror, ['fail', 'Fehler 400', 400]);
  // A refused sign-in is no end of the session; a 401 anywhere else is.
  assert.deepEqual(got.login, ['fail', 'Falsch.', 401]);
  assert.equal(got.tokenAfterLogin, 'tok');
  assert.deepEqual(got.password, ['fail', 'Abgelaufen.', 401]);
  assert.equal(got.tokenAfterPassword, null);
  assert.deepEqual(got.offline, ['fail', 'Keine Verbindung zum Server. Bitte Internetverbindung prüfen.', 0]);
  assert.deepEqual(await h.calls(page, 'set_session'), [{ cmd: 'set_session', args: { server: base, token: null } }]);
  assert.equal(await page.locator('.form-error').textContent(), 'Deine Sitzung ist abgelaufen. Bitte melde dich erneut an.');
});

test('a toast replaced during its time is hidden after the new one\'s own time', async () => {
  const p = await h.openPage(browser, ui, { clock: true });
  await p.waitForSelector('form.card.login');
  // Time moves only when the test says so.
  await p.clock.pauseAt(new Date('2026-01-05T09:00:00Z'));
  const state = () => h.toastState(p);
  await p.evaluate(() => toast('Kopiert – mit Formatierung.'));
  assert.deepEqual(await state(), [false, 'toast info', 'Kopiert – mit Formatierung.']);
  await p.clock.runFor(2000);
  await p.evaluate(() => toast('Fehlgeschlagen', 'error'));
  await p.clock.runFor(1000);
  assert.deepEqual(await state(), [false, 'toast error', 'Fehlgeschlagen']);
  await p.clock.runFor(5990);
  assert.equal((await state())[0], false);
  await p.clock.runFor(20);
  assert.equal((await state())[0], true);

  await p.evaluate(() => toast('lang', 'error', 10000));
  await p.clock.runFor(9990);
  assert.equal((await state())[0], false);
  await p.clock.runFor(20);
  assert.equal((await state())[0], true);
  await p.evaluate(() => toast('kurz'));
  await p.clock.runFor(2490);
  assert.equal((await state())[0], false);
  await p.clock.runFor(20);
  assert.equal((await state())[0], true);
  await p.context().close();
});

// Opens a dialog in the page; its outcome lands in window.__result, onOk's calls in window.__okCalls.
async function openModal(p, kind) {
  await p.evaluate((k) => {
    window.__result = 'open';
    window.__okCalls = 0;
    const bodies = {
      input: () => [h('input', { type: 'checkbox', id: 'cb' }), h('input', { type: 'text', id: 'name' }), h('textarea', { id: 'ta' })],
      textareaFirst: () => [h('textarea', { id: 'ta' }), h('input', { type: 'text', id: 'name' })],
      checkbox: () => h('input', { type: 'checkbox', id: 'cb' }),
      text: () => 'Wirklich?',
    };
    const onOks = {
      none: undefined,
      refuse: () => { window.__okCalls++; return false; },
      throwError: () => { window.__okCalls++; throw new Error('Bitte einen Namen eingeben.'); },
      throwText: () => { window.__okCalls++; throw 'Schiefgegangen'; },
      slow: () => { window.__okCalls++; return new Promise((r) => (window.__release = () => r('fertig'))); },
      value: () => { window.__okCalls++; return 42; },
    };
    const [body, onOk, extra] = k;
    modal(Object.assign({ title: 'Titel', body: bodies[body](), onOk: onOks[onOk] }, extra || {})).then((r) => (window.__result = r));
  }, kind);
}
const result = (p) => p.evaluate(() => window.__result);
const okCalls = (p) => p.evaluate(() => window.__okCalls);

test('modal: buttons, focus, Escape and the overlay', async () => {
  const p = await h.openPage(browser, ui, {});
  await p.waitForSelector('form.card.login');
  // A signed-in user in user mode: Escape would hide the window were no dialog open.
  await p.evaluate(() => { S.user = { username: 'x' }; });

  await openModal(p, ['text', 'none', { cancel: '', ok: 'Verstanden', danger: true }]);
  assert.deepEqual(await p.locator('.modal-actions button').allTextContents(), ['Verstanden']);
  assert.equal(await p.getAttribute('.modal-actions button', 'class'), 'btn danger');
  assert.equal(await p.evaluate(() => document.activeElement.textContent), 'Verstanden');
  await p.click('.overlay', { position: { x: 5, y: 5 } });
  assert.equal(await result(p), 'open');
  await p.keyboard.press('Escape');
  assert.equal(await result(p), null);
  assert.equal(await p.locator('.overlay').count(), 0);
  assert.deepEqual(await h.calls(p, 'hide_main'), []);

  await openModal(p, ['input', 'none', { wide: true }]);
  assert.equal(await p.getAttribute('.modal', 'class'), 'modal wide');
  assert.deepEqual(await p.locator('.modal-actions button').allTextContents(), ['Abbrechen', 'OK']);
  assert.equal(await p.evaluate(() => document.activeElement.id), 'name');
  await p.click('text=Abbrechen');
  assert.equal(await result(p), null);

  await openModal(p, ['textareaFirst', 'none']);
  assert.equal(await p.evaluate(() => document.activeElement.id), 'ta');
  await p.keyboard.press('Enter');
  assert.equal(await result(p), 'open');
  await p.focus('#name');
  await p.keyboard.press('Enter');
  assert.deepEqual(await result(p), { value: true });

  // Escape with no dialog open hides the window.
  await p.keyboard.press('Escape');
  assert.equal((await h.calls(p, 'hide_main')).length, 1);
  await p.context().close();
});

test('modal: the OK step with refusing, throwing, slow and answering onOk', async () => {
  const p = await h.openPage(browser, ui, {});
  await p.waitForSelector('form.card.login');
  const errorLine = () => p.locator('.modal-error').textContent();

  await openModal(p, ['input', 'refuse']);
  await p.keyboard.press('Enter');
  assert.equal(await okCalls(p), 1);
  assert.equal(await result(p), 'open');
  assert.equal(await errorLine(p), '');
  assert.equal(await p.isEnabled('.modal-actions .primary'), true);
  // Enter in a check box runs the OK step too; in a text area it does not.
  await p.focus('#cb');
  await p.keyboard.press('Enter');
  assert.equal(await okCalls(p), 2);
  await p.focus('#ta');
  await p.keyboard.press('Enter');
  assert.equal(await okCalls(p), 2);
  await p.keyboard.press('Escape');

  await openModal(p, ['input', 'throwError']);
  await p.click('.modal-actions .primary');
  assert.equal(await errorLine(p), 'Bitte einen Namen eingeben.');
  assert.equal(await result(p), 'open');
  assert.equal(await p.isEnabled('.modal-actions .primary'), true);
  await p.keyboard.press('Escape');

  await openModal(p, ['input', 'throwText']);
  await p.keyboard.press('Enter');
  assert.equal(await errorLine(p), 'Schiefgegangen');
  await p.keyboard.press('Escape');

  await openModal(p, ['input', 'slow']);
  await p.keyboard.press('Enter');
  assert.equal(await p.isEnabled('.modal-actions .primary'), false);
  await p.keyboard.press('Enter');
  await p.click('.modal-actions .primary', { force: true });
  assert.equal(await result(p), 'open');
  await p.evaluate(() => window.__release());
  await p.waitForFunction(() => window.__result !== 'open');
  assert.deepEqual(await result(p), { value: 'fertig' });
  assert.equal(await okCalls(p), 1);

  await openModal(p, ['input', 'value']);
  await p.click('.modal-actions .primary');
  assert.deepEqual(await result(p), { value: 42 });
  assert.equal(await p.locator('.overlay').count(), 0);
  await p.context().close();
});

test('a success answer without its records neither signs in nor breaks the start', async () => {
  const broken = fixture.url + '/broken';
  const p = await h.openPage(browser, ui, { state: { server: broken } });
  await p.waitForSelector('form.card.login');
  await p.fill('input[autocomplete="username"]', 'anna');
  await p.fill('input[autocomplete="current-password"]', 'x');
  await p.click('button[type="submit"]');
  await p.waitForFunction(() => document.querySelector('.form-error').textContent !== '');
  assert.equal(await p.locator('.form-error').textContent(), 'Ungültige Antwort des Servers.');
  assert.deepEqual(await h.calls(p, 'set_session'), []);
  assert.equal(await p.evaluate(() => S.token), null);
  await p.context().close();

  const started = await h.openPage(browser, ui, { state: { server: broken, token: 't', folders: [{ id: 'a', name: 'A', snippets: [] }] } });
  await started.waitForSelector('.shell');
  assert.equal(await started.locator('#status .muted').textContent(), '');
  assert.deepEqual(started.pageErrors, []);
  await started.context().close();
});

test('api gives up after 20 s on a server that never answers or stops half-way through its answer', async () => {
  const silent = await h.silentServer();
  const p = await h.openPage(browser, ui, { clock: 'paused' });
  try {
    await p.waitForSelector('form.card.login');
    await p.evaluate(([quiet, stall]) => {
      const settle = (promise) => promise.then((v) => ['ok', v], (e) => ['fail', e.message, e.status]);
      window.__got = {};
      for (const [name, server, path] of [['silent', quiet, '/api/me'], ['stall', stall, '/stall']]) {
        S.server = server;
        settle(api('GET', path)).then((r) => (window.__got[name] = r));
      }
    }, [silent.url, fixture.url]);
    for (let i = 0; i < 200 && !(silent.accepted() && seen.some((r) => r.url === '/stall')); i++) await p.waitForTimeout(25);
    await p.clock.runFor(19999);
    assert.deepEqual(await p.evaluate(() => window.__got), {});
    await p.clock.runFor(1);
    await p.waitForFunction(() => Object.keys(window.__got).length === 2);
    const noConnection = ['fail', 'Keine Verbindung zum Server. Bitte Internetverbindung prüfen.', 0];
    assert.deepEqual(await p.evaluate(() => window.__got), { silent: noConnection, stall: noConnection });
  } finally {
    await p.context().close();
    silent.close();
  }
});
