// The administrator's side of the desktop test: the page in Chromium against the reference server, with the
// page tests' stand-in for the native side, driven through its controls as an administrator works.
//   node admin_page.js <server base URL> <step>
// Steps: "share" (a new department with a member, a new folder with a formatted snippet, shared with the
// department) and "deactivate" (the member's account switched off). Ends with code 0 when the step is done.
'use strict';

const h = require('../page/lib/harness');

const [server, step] = process.argv.slice(2);
const ADMIN = ['admin', 'Admin-Pass-2025'];
const MEMBER = 'Erika Muster';

async function signIn(page) {
  await page.fill('input[autocomplete="username"]', ADMIN[0]);
  await page.fill('input[autocomplete="current-password"]', ADMIN[1]);
  await page.click('button[type="submit"]');
  await page.click('.topbar button:text("Verwalten")');
  await page.waitForSelector('.admin .tabs');
}

async function answerName(page, name) {
  await page.waitForSelector('.modal input');
  await page.fill('.modal input', name);
  await page.click('.modal .btn.primary');
  await page.waitForFunction(() => !document.querySelector('.overlay'));
}

const saved = (page) =>
  page.waitForFunction(() => document.querySelector('#status span').textContent === '✓ Alle Änderungen gespeichert');

const steps = {
  async share(page) {
    await page.click('.tab:text("Abteilungen")');
    await page.click('.toolbar button:text("+ Abteilung")');
    await answerName(page, 'Außendienst');
    await page.waitForSelector('.acols.two .acol-head:text("Außendienst")');
    await page.locator('.checklist label.check', { hasText: MEMBER }).locator('input').check();
    await page.waitForFunction(() => S.A.departments.find((d) => d.name === 'Außendienst').memberIds.length === 1);

    await page.click('.tab:text("Bausteine & Freigaben")');
    await page.click('.acol:nth-child(1) .toolbar button:text("+ Ordner")');
    await answerName(page, 'Neuigkeiten');
    await page.click('.acol:nth-child(2) .toolbar button:text("+ Baustein")');
    await page.keyboard.type('Hinweis');
    await page.click('.editor');
    await page.keyboard.type('Bitte ');
    await page.keyboard.press('Control+b');
    await page.keyboard.type('heute');
    await page.keyboard.press('Control+b');
    await page.keyboard.type(' anrufen');
    // The folder's own share box, under the folder list.
    await page.locator('.acol:nth-child(1) .sharebox label.check', { hasText: 'Außendienst' }).locator('input').check();
    await page.waitForFunction(() => S.A.departments.find((d) => d.name === 'Außendienst').shares.length === 1);
    await saved(page);
  },

  async deactivate(page) {
    await page.click('.tab:text("Mitarbeiter")');
    await page.locator('.table tbody tr', { hasText: MEMBER }).locator('button:text("Bearbeiten")').click();
    await page.locator('.modal label.check:has-text("Aktiv") input').uncheck();
    await page.click('.modal .btn.primary:text("Speichern")');
    await page.waitForSelector(`.table tbody tr.inactive:has-text("${MEMBER}")`);
  },
};

async function main() {
  if (!server || !steps[step]) throw new Error('usage: admin_page.js <server> share|deactivate');
  const [ui, browser] = await Promise.all([h.serveUi(), h.launchBrowser()]);
  try {
    const page = await h.openPage(browser, ui, { state: { server, platform: 'linux' } });
    await signIn(page);
    await steps[step](page);
    if (page.pageErrors.length) throw page.pageErrors[0];
  } finally {
    await browser.close();
    ui.close();
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e && e.stack ? e.stack : String(e));
    process.exit(1);
  },
);
