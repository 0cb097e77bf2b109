// Shared set-up of the page tests: the page's files over a local HTTP server, Debian's chromium driven by
// playwright-core, the fake native side and the reference REST server.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { chromium } = require('playwright-core');
const { installFakeBridge } = require('./fake_bridge');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const UI = path.join(ROOT, 'ui');
const ARTIFACTS = path.join(ROOT, 'tests', 'page', 'artifacts');
const DEFAULT_SERVER_URL = process.env.SCHNIPSELHORT_DEFAULT_SERVER_URL || 'https://schnipselhort.example';
const PLACEHOLDER = '@SCHNIPSELHORT_DEFAULT_SERVER_URL@';

const TYPES = {
  '.html': 'text/html',
  '.css': 'text/css',
  '.js': 'text/javascript',
  '.png': 'image/png',
};

// Serves ui/ the way the program does, with the build's server address put into app.js.
function serveUi() {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(UI, path.basename(name));
    if (!fs.existsSync(file) || name.includes('/')) {
      res.writeHead(404);
      res.end();
      return;
    }
    let data = fs.readFileSync(file);
    if (name === 'app.js') data = Buffer.from(data.toString('utf8').split(PLACEHOLDER).join(DEFAULT_SERVER_URL));
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(name)] || 'application/octet-stream' });
    res.end(data);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}/index.html`, close: () => server.close() });
    });
  });
}

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
  '--disable-quic',
];

// `extraArgs`: further command-line switches, e.g. '--js-flags=--expose-gc' for a page on which a test collects
// garbage itself.
async function launchBrowser(extraArgs = []) {
  // playwright gives every launch a fresh temporary profile.
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, ...extraArgs],
  });
}

// A page of the program with the fake native side. `opts.state` is the native state get_state answers,
// `opts.fail` maps commands to the error text they reject with; `opts.bridge === false` leaves the bridge out;
// `opts.timezoneId` fixes the page's local time zone. `opts.clock` fakes the page's timers; 'paused' also stops its
// time before the page loads, so that no timer the page sets at start runs before the test moves the clock.
async function openPage(browser, ui, opts = {}) {
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 980, height: 600 },
    colorScheme: opts.colorScheme || 'light',
    timezoneId: opts.timezoneId,
  });
  if (opts.clock) {
    const start = new Date('2026-01-05T08:00:00Z');
    await context.clock.install({ time: start });
    if (opts.clock === 'paused') await context.clock.pauseAt(start);
  }
  if (opts.bridge !== false) {
    await context.addInitScript(`(${installFakeBridge.toString()})(${JSON.stringify(opts)});`);
  }
  // Generous: the suite shares the machine with the rest of the build's tests.
  context.setDefaultTimeout(15000);
  context.setDefaultNavigationTimeout(30000);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  page.pageErrors = errors;
  await page.goto(ui.url);
  return page;
}

async function calls(page, cmd) {
  const all = await page.evaluate(() => window.__fake.calls);
  return cmd ? all.filter((c) => c.cmd === cmd) : all;
}

function emit(page, name, payload) {
  return page.evaluate(([n, p]) => window.__fake.emit(n, p), [name, payload]);
}

// The toast as the user sees it: [hidden, class, text].
function toastState(page) {
  return page.evaluate(() => {
    const t = document.getElementById('toast');
    return [t.hidden, t.className, t.textContent];
  });
}

// ---- reference server -------------------------------------------------------------------------------------------

// CTest names the binary of this build; run by hand, set SCHNIPSELHORT_DEVSERVER yourself.
function devserverPath() {
  const p = process.env.SCHNIPSELHORT_DEVSERVER;
  return p && fs.existsSync(p) ? p : null;
}

// Starts the reference server on a free port with the given seed data; resolves with its base URL.
async function startApiServer(seed) {
  const bin = devserverPath();
  if (!bin) throw new Error('reference server not built: set SCHNIPSELHORT_DEVSERVER');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'page-seed-'));
  const seedFile = path.join(dir, 'seed.json');
  fs.writeFileSync(seedFile, JSON.stringify(seed));
  const child = spawn(bin, ['--listen', '127.0.0.1:0', '--seed', seedFile, '--pbkdf2-iterations', '1000'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('reference server did not start: ' + stderr)), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`reference server ended with ${code}: ${stderr}`));
    });
  });
  return {
    url,
    close: () => {
      child.kill();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A port on which nothing listens: requests to it fail without an answer.
function closedPortUrl() {
  return new Promise((resolve) => {
    const s = http.createServer();
    s.listen(0, '127.0.0.1', () => {
      const port = s.address().port;
      s.close(() => resolve(`http://127.0.0.1:${port}`));
    });
  });
}

// A server that accepts every connection and never answers, as one does whose process is stopped.
function silentServer() {
  const sockets = new Set();
  let accepted = 0;
  const server = net.createServer((socket) => {
    accepted++;
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        accepted: () => accepted,
        close: () => {
          for (const socket of sockets) socket.destroy();
          server.close();
        },
      });
    });
  });
}

function artifact(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

module.exports = {
  DEFAULT_SERVER_URL,
  serveUi,
  launchBrowser,
  openPage,
  calls,
  emit,
  toastState,
  startApiServer,
  closedPortUrl,
  silentServer,
  artifact,
};
