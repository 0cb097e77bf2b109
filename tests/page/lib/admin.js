// Admin mode in the page tests: an administrator's page against a reference server of its own, the requests
// the page sends, and requests held back until the test lets them go.
'use strict';

const h = require('./harness');
const { LIBRARY, seed, login } = require('./seed');

const servers = [];

// A reference server with `data` (the seed by default), the administrator signed in from the test, and a page
// in admin mode with the overview loaded. `opts` goes to openPage (viewport, colour scheme, platform).
async function adminPage(browser, ui, data = seed(), opts = {}) {
  const api = await h.startApiServer(data);
  servers.push(api);
  const { body } = await login(api.url, 'chef');
  const page = await h.openPage(browser, ui, Object.assign({}, opts, {
    state: Object.assign({ server: api.url, token: body.token, folders: LIBRARY }, opts.state || {}),
  }));
  const log = requestLog(page);
  await page.waitForSelector('.shell');
  await page.click('.topbar button:text("Verwalten")');
  await page.waitForFunction(() => S.A !== null && document.querySelector('.admin'));
  return { page, api, token: body.token, log };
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

function closeServers() {
  for (const api of servers.splice(0)) api.close();
}

module.exports = { adminPage, closeServers, requestLog, puts, hold, overview, settled };
