// Admin mode in the page tests: an administrator's page against a reference server of its own, the requests
// the page sends, and requests held back until the test lets them go.
'use strict';

const { before, after } = require('node:test');
const h = require('./harness');
const { LIBRARY, seed, login } = require('./seed');

const servers = [];

// Registers the suite's set-up and clean-up: the page's files, one browser, and every reference server started
// by the suite's pages. The returned object holds `ui` and `browser` once the set-up has run.
function adminSuite() {
  const env = {};
  before(async () => {
    [env.ui, env.browser] = await Promise.all([h.serveUi(), h.launchBrowser()]);
  });
  after(async () => {
    await env.browser.close();
    env.ui.close();
    for (const api of servers.splice(0)) api.close();
  });
  return env;
}

// A reference server with `data`, stopped when the suite ends.
async function startServer(data) {
  const api = await h.startApiServer(data);
  servers.push(api);
  return api;
}

// A reference server with `data` (the seed by default) and a page whose stored session belongs to `username`,
// signed in from the test, with the main shell on screen. `opts` goes to openPage (viewport, colour scheme,
// clock; `state` adds to the native state).
async function userPage(env, username, data = seed(), opts = {}) {
  const api = await startServer(data);
  const { body } = await login(api.url, username);
  const page = await h.openPage(env.browser, env.ui, Object.assign({}, opts, {
    state: Object.assign({ server: api.url, token: body.token, folders: LIBRARY }, opts.state || {}),
  }));
  const log = requestLog(page);
  await page.waitForSelector('.shell');
  return { page, api, token: body.token, log };
}

// The same for the administrator, in admin mode with the overview loaded.
async function adminPage(env, data = seed(), opts = {}) {
  const session = await userPage(env, 'chef', data, opts);
  await session.page.click('.topbar button:text("Verwalten")');
  await session.page.waitForFunction(() => S.A !== null && document.querySelector('.admin'));
  return session;
}

// Every request of the page to the server's API in the order sent (preflights left out): method, path, body.
function requestLog(page) {
  const log = [];
  page.on('request', (r) => {
    if (r.method() === 'OPTIONS' || !r.url().includes('/api/')) return;
    const data = r.postData();
    log.push({ method: r.method(), path: new URL(r.url()).pathname, body: data ? JSON.parse(data) : undefined });
  });
  return log;
}

const puts = (log) => log.filter((r) => r.method === 'PUT');

// Holds back every request with this method whose path ends with `path` until the test releases it.
// Returns the waiting releases, oldest first; `release()` lets the oldest go on.
async function hold(page, method, path) {
  const waiting = [];
  await page.route(`**${path}`, async (route) => {
    if (route.request().method() !== method) return route.continue();
    await new Promise((resolve) => waiting.push(resolve));
    await route.continue();
  });
  return {
    count: () => waiting.length,
    release: () => waiting.shift()(),
    async arrived(n = 1) {
      const deadline = Date.now() + 10000;
      while (waiting.length < n) {
        if (Date.now() > deadline) throw new Error(`no ${method} ${path} held`);
        await new Promise((r) => setTimeout(r, 10));
      }
    },
  };
}

// The server's state as an administrator sees it, through a session of its own.
async function overview(api) {
  const { body } = await login(api.url, 'chef');
  const res = await fetch(api.url + '/api/admin/overview', { headers: { Authorization: 'Bearer ' + body.token } });
  return res.json();
}

// Waits until the page's autosave has settled: no timer, no save under way.
const settled = (page) => page.waitForFunction(() => S.saveState === 'saved' || S.saveState === 'error');

// A click on a folder or snippet row first sends a waiting change, and selects the row only once that save is
// done: wait for the selection before acting on it.
async function choose(page, row) {
  await page.click(row);
  await page.waitForSelector(row.replace(/\.(folder|snip)-row/, '.$1-row.selected'));
}

// The text of every element `sel` matches, in document order.
const texts = (page, sel) => page.locator(sel).allTextContents();

// Answers the open name dialog (new or renamed folder, department) with `name`.
async function answerName(page, name) {
  await page.waitForSelector('.modal input');
  await page.fill('.modal input', name);
  await page.click('.modal .btn.primary');
}

module.exports = {
  adminSuite, choose, startServer, userPage, adminPage, requestLog, puts, hold, overview, settled, texts, answerName,
};
