// The page's look: screenshots of the sign-in card and user mode in both appearances and at both window
// sizes (saved under tests/page/artifacts/), and the layout rules that must hold at the smallest window.
'use strict';

const { test, before } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');
const { snippet, folder, seed } = require('./lib/seed');
const { adminSuite, adminPage } = require('./lib/admin');

const env = adminSuite();
let offline;

const TREE = [
  folder(
    'a',
    'Kundenservice',
    [
      snippet('s1', 'Begrüßung', 'Guten Tag,\nvielen Dank für Ihre Nachricht. Wir melden uns so bald wie möglich bei Ihnen zurück.', '<b>Guten Tag</b>,'),
      snippet('s2', 'Rückruf vereinbaren', 'Gern rufen wir Sie zurück. Nennen Sie uns bitte eine Uhrzeit, zu der wir Sie gut erreichen.', ''),
      snippet('s3', 'Abschied', 'Mit freundlichen Grüßen\nIhr Team', ''),
    ],
    [
      folder('a1', 'Reklamationen und Rücksendungen aller Art, sehr ausführlich benannt', [snippet('s4', 'Eingang bestätigt', 'Ihre Reklamation ist eingegangen.')], []),
      folder('a2', 'Intern', [], []),
    ],
  ),
  folder('b', 'Buchhaltung', [snippet('s5', 'Mahnung', 'Bitte zahlen Sie.')]),
];

before(async () => {
  offline = await h.closedPortUrl();
});

const SIZES = [
  ['980x600', { width: 980, height: 600 }],
  ['620x400', { width: 620, height: 400 }],
];

test('sign-in card: screenshots, centred card, no page overflow', async () => {
  for (const scheme of ['light', 'dark']) {
    for (const [label, viewport] of SIZES) {
      const page = await h.openPage(env.browser, env.ui, { state: { server: offline }, viewport, colorScheme: scheme });
      await page.waitForSelector('form.card.login img');
      await page.waitForFunction(() => document.querySelector('.logo img').complete);
      await page.screenshot({ path: h.artifact(`signin-${scheme}-${label}.png`) });
      const box = await page.locator('form.card.login').boundingBox();
      assert.equal(Math.round(box.width), 340);
      if (viewport.height >= 600) assert.ok(Math.abs(box.x + box.width / 2 - viewport.width / 2) <= 1);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true);
      await page.context().close();
    }
  }
});

test('user mode: screenshots in light and dark; the smallest window keeps the search usable', async () => {
  for (const scheme of ['light', 'dark']) {
    for (const [label, viewport] of SIZES) {
      const page = await h.openPage(env.browser, env.ui, {
        state: { server: offline, token: 't', folders: TREE, pinned: scheme === 'dark' },
        viewport,
        colorScheme: scheme,
      });
      await page.waitForSelector('.shell');
      await page.hover('.item:has-text("Rückruf")');
      await page.screenshot({ path: h.artifact(`user-${scheme}-${label}.png`) });

      const m = await page.evaluate(() => {
        const r = (sel) => document.querySelector(sel).getBoundingClientRect();
        const name = [...document.querySelectorAll('.f-name')].find((e) => e.textContent.startsWith('Reklamationen'));
        return {
          search: r('#search').width,
          topbarRight: r('.topbar').right,
          lastButton: r('.topbar > :last-child').right,
          statusBottom: r('#status').bottom,
          overflow: document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight,
          ellipsis: name.scrollWidth > name.clientWidth && getComputedStyle(name).textOverflow === 'ellipsis',
          bg: getComputedStyle(document.body).backgroundColor,
        };
      });
      assert.ok(m.search >= 120, `search ${m.search}px wide at ${label}`);
      assert.ok(m.lastButton <= m.topbarRight, 'the menu button stays inside the top bar');
      assert.equal(Math.round(m.statusBottom), viewport.height, 'the status bar sits at the window\'s bottom');
      assert.equal(m.overflow, false);
      assert.equal(m.ellipsis, true);
      assert.equal(m.bg, scheme === 'dark' ? 'rgb(23, 25, 29)' : 'rgb(246, 247, 249)');
      await page.context().close();
    }
  }
});

test('menu, dialog and toast stack in that order; a dialog larger than the window scrolls inside it', async () => {
  const page = await h.openPage(env.browser, env.ui, {
    state: { server: offline, token: 't', folders: TREE },
    viewport: { width: 620, height: 400 },
    colorScheme: 'dark',
  });
  await page.waitForSelector('.shell');
  await page.click('button[title="Menü"]');
  await page.screenshot({ path: h.artifact('menu-dark-620x400.png') });
  await page.evaluate(() => {
    modal({ title: 'Sehr langer Dialog', body: Array.from({ length: 40 }, (_, i) => h('p', null, 'Zeile ' + i)), wide: true });
    toast('Kopiert – mit Formatierung.');
  });
  const z = await page.evaluate(() => ['.popover', '.overlay', '#toast'].map((s) => Number(getComputedStyle(document.querySelector(s)).zIndex)));
  assert.ok(z[0] < z[1] && z[1] < z[2], `z-index order ${z}`);
  const dlg = await page.locator('.modal').boundingBox();
  assert.ok(dlg.x >= 20 && dlg.y >= 20 && dlg.x + dlg.width <= 600 && dlg.y + dlg.height <= 380, JSON.stringify(dlg));
  assert.equal(await page.evaluate(() => document.querySelector('.modal').scrollHeight > document.querySelector('.modal').clientHeight), true);
  await page.screenshot({ path: h.artifact('dialog-toast-dark-620x400.png') });
});

test('names of 200 characters without a space end in an ellipsis; nothing overflows, in folder and search view', async () => {
  const long = (word) => word.repeat(Math.ceil(200 / word.length)).slice(0, 200);
  const tree = [
    folder('l', long('Rechnungsabteilung'), [
      snippet('s1', long('Zahlungserinnerungsvorlage'), 'Bitte begleichen Sie den offenen Betrag bis zum Monatsende.'),
      snippet('s2', 'Kurz', 'Ein kurzer Text.'),
    ], [folder('l1', long('Unterordnerbezeichnung'), [], [])]),
  ];
  for (const scheme of ['light', 'dark']) {
    for (const [label, viewport] of SIZES) {
      const page = await h.openPage(env.browser, env.ui, { state: { server: offline, token: 't', folders: tree }, viewport, colorScheme: scheme });
      await page.waitForSelector('.shell');
      for (const view of ['folder', 'search']) {
        if (view === 'search') await page.fill('#search', 'zahlungserinnerung');
        await page.hover('.item:not(.folder)');
        await page.screenshot({ path: h.artifact(`long-name-${view}-${scheme}-${label}.png`) });
        const m = await page.evaluate(() => {
          const items = document.querySelector('.items');
          const inner = items.getBoundingClientRect().right - parseFloat(getComputedStyle(items).paddingRight);
          const card = document.querySelector('.item:not(.folder)');
          const title = card.querySelector('.item-title');
          const cut = (el) => el.scrollWidth > el.clientWidth && getComputedStyle(el).textOverflow === 'ellipsis' && getComputedStyle(el).overflowX === 'hidden';
          return {
            titles: [...items.querySelectorAll('.item-title')].map(cut),
            clear: title.getBoundingClientRect().right <= card.querySelector('.item-actions').getBoundingClientRect().left,
            cards: [...items.querySelectorAll('.item')].every((c) => c.getBoundingClientRect().right <= inner + 0.5),
            items: items.scrollWidth <= items.clientWidth,
            page: document.documentElement.scrollWidth <= innerWidth && document.documentElement.scrollHeight <= innerHeight,
          };
        });
        const where = `${view} view, ${scheme}, ${label}`;
        assert.deepEqual(m.titles, view === 'folder' ? [true, true, false] : [true], where);
        assert.equal(m.clear, true, `the title stops before the copy buttons: ${where}`);
        assert.deepEqual([m.cards, m.items, m.page], [true, true, true], `nothing overflows: ${where}`);
      }
      await page.context().close();
    }
  }
});

test('admin mode: screenshots of the library tab; at the smallest window the lists give way to the editor', async () => {
  const data = seed();
  data.library.folders = TREE;
  data.departments = [
    { id: 'd-team', name: 'Kundenservice', shares: [{ type: 'folder', id: 'a' }, { type: 'snippet', id: 's2' }] },
    { id: 'd-buch', name: 'Buchhaltung', shares: [{ type: 'folder', id: 'a' }] },
    { id: 'd-leit', name: 'Geschäftsleitung', shares: [] },
  ];
  for (const scheme of ['light', 'dark']) {
    for (const [label, viewport] of SIZES) {
      const { page } = await adminPage(env, data, { viewport, colorScheme: scheme });
      await page.click('.snip-row:has-text("Rückruf")');
      await page.waitForSelector('.snip-editor');
      await page.screenshot({ path: h.artifact(`admin-${scheme}-${label}.png`) });

      const m = await page.evaluate(() => {
        const r = (el) => el.getBoundingClientRect();
        const cols = [...document.querySelectorAll('.acols > .acol')].map((c) => Math.round(r(c).width));
        const buttons = [...document.querySelectorAll('.acol .toolbar .btn')];
        const body = r(document.getElementById('body'));
        const name = [...document.querySelectorAll('.admin .f-name')].find((e) => e.textContent.startsWith('Reklamationen'));
        return {
          cols,
          // Every tool button lies inside its column, none cut off at the right.
          buttonsInside: buttons.every((b) => r(b).right <= r(b.closest('.acol')).right + 0.5),
          editorWidth: Math.round(r(document.querySelector('.editor')).width),
          nameWidth: Math.round(r(document.querySelector('.snip-editor input[type="text"]')).width),
          // The editor's tool row on one line: every button at the height of the first.
          toolRowLines: new Set([...document.querySelectorAll('.snip-editor .toolbar .btn')].map((b) => Math.round(r(b).top))).size,
          colsBottom: Math.max(...[...document.querySelectorAll('.acol')].map((c) => r(c).bottom)),
          bodyBottom: body.bottom,
          overflow: document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight,
          ellipsis: name.scrollWidth > name.clientWidth && getComputedStyle(name).textOverflow === 'ellipsis',
        };
      });
      if (viewport.width >= 980) {
        assert.deepEqual(m.cols.slice(0, 2), [250, 230], `list columns at ${label}`);
      } else {
        assert.ok(m.cols[0] >= 150 && m.cols[0] < 250 && m.cols[1] >= 140 && m.cols[1] < 230, `list columns ${m.cols} at ${label}`);
      }
      assert.ok(m.editorWidth >= 240, `editing area ${m.editorWidth}px at ${label}`);
      assert.ok(m.nameWidth >= 200, `name field ${m.nameWidth}px at ${label}`);
      assert.ok(m.toolRowLines <= (viewport.width >= 980 ? 1 : 2), `editor tools on ${m.toolRowLines} lines at ${label}`);
      assert.equal(m.buttonsInside, true);
      assert.ok(m.colsBottom <= m.bodyBottom + 0.5, 'the columns end inside the body');
      assert.equal(m.overflow, false);
      assert.equal(m.ellipsis, true);
      await page.context().close();
    }
  }
});

test('admin mode: screenshots of the departments and users tabs; nothing spills out of the window', async () => {
  const data = seed();
  data.library.folders = TREE;
  data.users[0].lastLogin = '2026-01-05 08:00:00';
  data.users.push({ id: 'u-tim', username: 'Tim.Krause', displayName: 'Tim Krause', password: 'tim-passwort-1', active: false });
  data.departments = [
    {
      id: 'd-team',
      name: 'Kundenservice',
      memberIds: ['u-anna', 'u-neu'],
      shares: [{ type: 'folder', id: 'a1' }, { type: 'snippet', id: 's2' }, { type: 'folder', id: 'weg' }],
    },
    { id: 'd-buch', name: 'Buchhaltung', memberIds: ['u-anna', 'u-tim'], shares: [] },
  ];
  for (const scheme of ['light', 'dark']) {
    for (const [label, viewport] of SIZES) {
      const { page } = await adminPage(env, data, { viewport, colorScheme: scheme, timezoneId: 'Europe/Berlin' });
      await page.click('.tab:text("Abteilungen")');
      await page.waitForSelector('.share-row');
      await page.screenshot({ path: h.artifact(`departments-${scheme}-${label}.png`) });
      const m = await page.evaluate(() => {
        const r = (el) => el.getBoundingClientRect();
        const cols = [...document.querySelectorAll('.acols.two > .acol')].map((c) => Math.round(r(c).width));
        const remove = [...document.querySelectorAll('.share-row .btn')];
        return {
          cols,
          removeInside: remove.every((b) => r(b).right <= r(b.closest('.acol')).right + 0.5),
          // The member list keeps its lines even when the column is too short and scrolls.
          members: Math.round(r(document.querySelector('.acol .checklist')).height),
          overflow: document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight,
        };
      });
      assert.equal(m.cols[0], 250, `department list at ${label}`);
      assert.ok(m.cols[1] >= 300, `department details ${m.cols[1]}px at ${label}`);
      assert.equal(m.removeInside, true);
      assert.ok(m.members >= 5 * 20, `member list ${m.members}px high at ${label}`);
      assert.equal(m.overflow, false);

      await page.click('.tab:text("Mitarbeiter")');
      await page.waitForSelector('.table');
      await page.screenshot({ path: h.artifact(`users-${scheme}-${label}.png`) });
      const u = await page.evaluate(() => ({
        // The table scrolls inside its tab, never the page.
        overflow: document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight,
        tabBottom: document.querySelector('.users').getBoundingClientRect().bottom,
        bodyBottom: document.getElementById('body').getBoundingClientRect().bottom,
        dimmed: getComputedStyle(document.querySelector('tr.inactive td')).opacity,
      }));
      assert.equal(u.overflow, false);
      assert.ok(u.tabBottom <= u.bodyBottom + 0.5);
      assert.equal(u.dimmed, '0.55');

      await page.click('.table tbody tr:first-child button:text("Bearbeiten")');
      await page.screenshot({ path: h.artifact(`user-dialog-${scheme}-${label}.png`) });
      await page.context().close();
    }
  }
});
