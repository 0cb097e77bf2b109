// Schnipselhort's page: sign-in, browsing, search, insertion, and for administrators the editing of the shared
// library, departments and users. The native side holds the session and the library; the organisation's server
// is reached straight from here.
'use strict';

// ---------------------------------------------------------------------------------------------------------------
// Frame and bridge
// ---------------------------------------------------------------------------------------------------------------

// ---- bridge to the native side --------------------------------------------------------------------------------

// Injected by the program's window before this script runs; absent when the page is previewed in a browser.
const bridge = window.nativeBridge || null;

function invoke(cmd, args) {
  if (!bridge) return Promise.reject(new Error('Nur in der App verfügbar'));
  try {
    return Promise.resolve(args === undefined ? bridge.core.invoke(cmd) : bridge.core.invoke(cmd, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

function listen(ev, cb) {
  if (bridge) bridge.event.listen(ev, (e) => cb(e.payload));
}

// A command rejects with its error text; a page-side failure with an Error.
function errText(e) {
  return e !== null && typeof e === 'object' && 'message' in e ? String(e.message) : String(e);
}

const ignore = () => {};

// ---- state ----------------------------------------------------------------------------------------------------

const S = {
  server: '@SCHNIPSELHORT_DEFAULT_SERVER_URL@', // filled in by the build
  token: null,
  user: null,
  pinned: false,
  platform: 'macos',
  status: '',
  folders: [],
  selFolder: null,
  search: '',
  mode: 'use',
  adminTab: 'bausteine',
  A: null,
  aSelFolder: null,
  aSelSnippet: null,
  aSelDept: null,
  saveState: 'saved',
  saveError: '',
};

let toastTimer = null;

// ---- timing ---------------------------------------------------------------------------------------------------

// How long a toast stays: the ordinary kind, an error, and an error the user must not miss (a failed insertion).
const TOAST_MS = 2500;
const ERROR_TOAST_MS = 7000;
const LONG_ERROR_TOAST_MS = 10000;
// Changes closer together than this give one save of the library.
const AUTOSAVE_DELAY_MS = 700;
// Typing in the editor reaches the snippet after this pause, or at once on leaving the area.
const EDITOR_COMMIT_DELAY_MS = 300;
// Pauses before a failed save that may pass (no connection, no answer, a server error) is tried again; the last
// one repeats for as long as the change is not saved.
const SAVE_RETRY_PAUSES_MS = [2000, 5000, 10000, 30000];

// ---- elements and small views ---------------------------------------------------------------------------------

function h(tag, props, ...kids) {
  const el = document.createElement(tag);
  for (const name in props) {
    const value = props[name];
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith('on') && typeof value === 'function') {
      el.addEventListener(name.slice(2).toLowerCase(), value);
    } else if (name === 'class') {
      el.className = value;
    } else if (name === 'html') {
      el.innerHTML = value;
    } else if (name === 'value') {
      el.value = value;
    } else if (name === 'checked') {
      el.checked = !!value;
    } else {
      el.setAttribute(name, value === true ? '' : value);
    }
  }
  appendKids(el, kids);
  return el;
}

function appendKids(el, kids) {
  for (const kid of kids) {
    if (kid === undefined || kid === null || kid === false) continue;
    if (Array.isArray(kid)) appendKids(el, kid);
    else el.appendChild(kid instanceof Node ? kid : document.createTextNode(String(kid)));
  }
}

function $app() {
  return document.getElementById('app');
}

function isMac() {
  return S.platform === 'macos';
}

function uid() {
  if (window.crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return 'id-' + Date.now() + '-' + Math.random().toString(36).slice(2);
}

// Start passwords avoid the characters that are easily confused: I, O, l, o, 0 and 1.
const PASSWORD_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789';

function genPassword() {
  const nums = crypto.getRandomValues(new Uint32Array(12));
  let out = '';
  for (const n of nums) out += PASSWORD_ALPHABET[n % PASSWORD_ALPHABET.length];
  return out;
}

function toast(msg, kind, ms) {
  kind = kind || 'info';
  const el = document.getElementById('toast');
  el.textContent = msg;
  el.className = 'toast ' + kind;
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    el.hidden = true;
  }, ms || (kind === 'error' ? ERROR_TOAST_MS : TOAST_MS));
}

function modal({ title, body, ok = 'OK', cancel = 'Abbrechen', danger = false, onOk, wide = false }) {
  return new Promise((resolve) => {
    const errorLine = h('div', { class: 'modal-error' });
    const okBtn = h('button', { type: 'button', class: danger ? 'btn danger' : 'btn primary', onclick: runOk }, ok);
    const cancelBtn = cancel ? h('button', { type: 'button', class: 'btn', onclick: close }, cancel) : null;
    const dialog = h(
      'div',
      { class: wide ? 'modal wide' : 'modal' },
      h('h3', null, title),
      h('div', { class: 'modal-body' }, body),
      errorLine,
      h('div', { class: 'modal-actions' }, cancelBtn, okBtn),
    );
    const overlay = h('div', { class: 'overlay' }, dialog);
    let running = false;
    let closed = false;

    // Capture phase: the dialog sees keys before the page, and its Escape never reaches the page's own.
    function onKey(e) {
      if (e.key === 'Escape') {
        e.stopPropagation();
        e.preventDefault();
        close();
      } else if (e.key === 'Enter' && e.target instanceof HTMLInputElement) {
        e.preventDefault();
        runOk();
      }
    }

    function finish(result) {
      if (closed) return;
      closed = true;
      overlay.remove();
      document.removeEventListener('keydown', onKey, true);
      resolve(result);
    }

    function close() {
      finish(null);
    }

    async function runOk() {
      if (running || closed) return;
      running = true;
      errorLine.textContent = '';
      okBtn.disabled = true;
      try {
        const result = onOk ? await onOk() : true;
        if (result !== false) finish({ value: result });
      } catch (e) {
        errorLine.textContent = errText(e);
      } finally {
        running = false;
        okBtn.disabled = false;
      }
    }

    document.body.append(overlay);
    document.addEventListener('keydown', onKey, true);
    (dialog.querySelector('input:not([type="checkbox"]), textarea') || okBtn).focus();
  });
}

function field(label, input, hint) {
  return h('label', { class: 'field' }, h('span', null, label), input, hint ? h('small', null, hint) : null);
}

function checkLine(box, label) {
  return h('label', { class: 'check' }, box, label);
}

// ---- folder tree ----------------------------------------------------------------------------------------------

// Depth-first: each folder before its subfolders, the subfolders before the folder's next sibling.
function flatten(folders) {
  const out = [];
  const walk = (list, depth, names) => {
    for (const folder of list || []) {
      const path = names.concat(folder.name);
      out.push({ folder, depth, path: path.join(' \u203a ') });
      walk(folder.subfolders, depth + 1, path);
    }
  };
  walk(folders, 0, []);
  return out;
}

function locateFolder(folders, id) {
  const search = (list, parent) => {
    for (let index = 0; index < list.length; index++) {
      const folder = list[index];
      if (folder.id === id) return { folder, list, index, parent };
      const inner = search(folder.subfolders || [], folder);
      if (inner) return inner;
    }
    return null;
  };
  return search(folders || [], null);
}

function locateSnippet(folders, id) {
  for (const folder of folders || []) {
    const snippets = folder.snippets || [];
    for (let index = 0; index < snippets.length; index++) {
      if (snippets[index].id === id) return { snippet: snippets[index], folder, index };
    }
    const inner = locateSnippet(folder.subfolders, id);
    if (inner) return inner;
  }
  return null;
}

function ancestorsOf(folders, folderId) {
  const chain = [];
  let loc = locateFolder(folders, folderId);
  while (loc && loc.parent) {
    chain.push(loc.parent);
    loc = locateFolder(folders, loc.parent.id);
  }
  return chain;
}

function countItems(folders) {
  let f = 0;
  let s = 0;
  for (const folder of folders || []) {
    const inner = countItems(folder.subfolders);
    f += 1 + inner.f;
    s += (folder.snippets || []).length + inner.s;
  }
  return { f, s };
}

// ---- server access --------------------------------------------------------------------------------------------

function apiError(message, status) {
  const e = new Error(message);
  e.status = status;
  return e;
}

const NO_CONNECTION = 'Keine Verbindung zum Server. Bitte Internetverbindung prüfen.';

// The program's own library download gives up after 20 s as well. A server that accepts the connection and then
// stays silent would otherwise hold the page (start, sign-in, sign-out) for as long as the socket lives.
const REQUEST_TIMEOUT_MS = 20000;

async function api(method, path, body, timeoutMs = REQUEST_TIMEOUT_MS) {
  const url = S.server.replace(/\/$/, '') + path;
  const headers = { 'Content-Type': 'application/json' };
  if (S.token) headers.Authorization = 'Bearer ' + S.token;
  const abort = new AbortController();
  // The limit covers the answer's body too: a server may send its headers and then stall.
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  let res;
  let text = '';
  try {
    try {
      // A body already written as JSON text is sent as it stands.
      const text = body === undefined || typeof body === 'string' ? body : JSON.stringify(body);
      const init = { method, headers, body: text, signal: abort.signal };
      res = await fetch(url, init);
    } catch (e) {
      throw apiError(NO_CONNECTION, 0);
    }
    try {
      text = await res.text();
    } catch (e) {
      // An answer cut off by the limit is no answer; one cut off otherwise reads as an empty body.
      if (abort.signal.aborted) throw apiError(NO_CONNECTION, 0);
    }
  } finally {
    clearTimeout(timer);
  }
  // An empty body, one that is not JSON or a bare value all count as an empty object.
  let data = null;
  try {
    data = JSON.parse(text);
  } catch (e) {
    // no body at all, or not JSON
  }
  if (data === null || typeof data !== 'object') data = {};
  if (res.status < 200 || res.status > 299) {
    if (res.status === 401 && S.token && path !== '/api/login') sessionExpired();
    const msg = typeof data.error === 'string' && data.error ? data.error : 'Fehler ' + res.status;
    throw apiError(msg, res.status);
  }
  return data;
}

// ---------------------------------------------------------------------------------------------------------------
// Sign-in: start-up, session and password
// ---------------------------------------------------------------------------------------------------------------

async function init() {
  try {
    const st = await invoke('get_state');
    S.server = st.server;
    S.token = st.token || null;
    S.pinned = !!st.pinned;
    S.folders = Array.isArray(st.folders) ? st.folders : [];
    S.status = st.status || '';
    S.platform = st.platform;
  } catch (e) {
    // Outside the program: start from the initial state.
  }

  listen('library', (folders) => {
    S.folders = Array.isArray(folders) ? folders : [];
    // A user who still has to set a password stays on that view.
    if (S.mode === 'use' && S.user && !S.user.mustChangePassword) renderMain();
  });
  listen('sync-status', (status) => {
    S.status = status;
    if (status === 'auth' && S.token) sessionExpired();
    else renderStatus();
  });
  listen('pinned', (on) => {
    S.pinned = !!on;
    renderPin();
    renderStatus();
  });
  listen('paste-error', (msg) => toast(String(msg), 'error', LONG_ERROR_TOAST_MS));
  // The tray's "Beenden" while the page has said it holds unsaved changes.
  listen('quit-requested', () => quitApp());

  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !document.querySelector('.overlay') && S.user && S.mode === 'use') {
      invoke('hide_main').catch(ignore);
    }
    const modifier = isMac() ? e.metaKey : e.ctrlKey;
    // Some synthetic key events (autofill) carry no key at all.
    if (modifier && (e.key || '').toLowerCase() === 'f') {
      const search = document.getElementById('search');
      if (search) {
        e.preventDefault();
        search.focus();
        search.select();
      }
    }
  });
  window.addEventListener('focus', () => {
    if (S.user) invoke('sync_now').catch(ignore);
  });

  if (!S.token) {
    renderLogin();
    return;
  }
  // When the server cannot confirm the session, work with the library the program holds.
  const offlineUser = { displayName: '', isAdmin: false, mustChangePassword: false };
  try {
    const me = await api('GET', '/api/me');
    S.user = me.user && typeof me.user === 'object' ? me.user : offlineUser;
  } catch (e) {
    if (e.status === 401) {
      renderLogin('Bitte melde dich erneut an.');
      return;
    }
    S.user = offlineUser;
  }
  if (S.user.mustChangePassword) {
    renderPasswordChange(true);
    return;
  }
  renderMain();
}

function sessionExpired() {
  if (!S.token) return;
  S.token = null;
  S.user = null;
  invoke('set_session', { server: S.server, token: null }).catch(ignore);
  invoke('show_main_window').catch(ignore);
  renderLogin('Deine Sitzung ist abgelaufen. Bitte melde dich erneut an.');
}

function centered(form) {
  $app().replaceChildren(h('div', { class: 'center' }, form));
}

// The server step of a card's form: the button stays disabled while it runs, so Enter cannot send it twice,
// and a failure's text goes into the form's error line.
async function submitCard(submit, errorLine, work) {
  errorLine.textContent = '';
  submit.disabled = true;
  try {
    await work();
  } catch (err) {
    errorLine.textContent = errText(err);
  } finally {
    submit.disabled = false;
  }
}

function renderLogin(message) {
  S.mode = 'use';
  const user = h('input', {
    type: 'text',
    autocomplete: 'username',
    placeholder: 'z. B. Max.Mustermann',
    autocapitalize: 'off',
    spellcheck: 'false',
  });
  const password = h('input', { type: 'password', autocomplete: 'current-password' });
  const server = h('input', { type: 'url', value: S.server });
  const errorLine = h('div', { class: 'form-error' }, message || '');
  const submit = h('button', { type: 'submit', class: 'btn primary wide' }, 'Anmelden');

  function onSubmit(e) {
    e.preventDefault();
    submitCard(submit, errorLine, async () => {
      const base = server.value.trim().replace(/\/$/, '');
      if (base) S.server = base;
      const typed = password.value;
      const answer = await api('POST', '/api/login', { username: user.value.trim(), password: typed });
      // A sign-in answer without its session is no sign-in.
      if (typeof answer.token !== 'string' || !answer.token || !answer.user || typeof answer.user !== 'object') {
        throw new Error('Ungültige Antwort des Servers.');
      }
      S.token = answer.token;
      S.user = answer.user;
      await invoke('set_session', { server: S.server, token: S.token }).catch(ignore);
      if (S.user.mustChangePassword) renderPasswordChange(true, typed);
      else renderMain();
    });
  }

  const form = h(
    'form',
    { class: 'card login', onsubmit: onSubmit },
    h('div', { class: 'logo' }, h('img', { src: 'icon.png', alt: '' })),
    h('h2', null, 'Schnipselhort'),
    h('p', { class: 'muted' }, 'Melde dich mit den Zugangsdaten an, die du bekommen hast.'),
    field('Benutzername', user),
    field('Passwort', password),
    errorLine,
    submit,
    h('details', { class: 'advanced' }, h('summary', null, 'Server-Adresse'), field('Server', server)),
  );
  centered(form);
  user.focus();
}

function renderPasswordChange(forced, currentGuess) {
  const guessed = typeof currentGuess === 'string';
  const current = guessed ? null : h('input', { type: 'password', autocomplete: 'current-password' });
  const next = h('input', { type: 'password', autocomplete: 'new-password' });
  const repeat = h('input', { type: 'password', autocomplete: 'new-password' });
  const errorLine = h('div', { class: 'form-error' });
  const submit = h('button', { type: 'submit', class: 'btn primary wide' }, 'Passwort speichern');

  function onSubmit(e) {
    e.preventDefault();
    if (next.value.length < 8) {
      errorLine.textContent = 'Das neue Passwort muss mindestens 8 Zeichen lang sein.';
      return;
    }
    if (repeat.value !== next.value) {
      errorLine.textContent = 'Die beiden neuen Passwörter stimmen nicht überein.';
      return;
    }
    submitCard(submit, errorLine, async () => {
      const answer = await api('POST', '/api/me/password', {
        currentPassword: guessed ? currentGuess : current.value,
        newPassword: next.value,
      });
      S.user = answer.user || Object.assign({}, S.user, { mustChangePassword: false });
      toast('Passwort geändert.');
      invoke('sync_now').catch(ignore);
      renderMain();
    });
  }

  const form = h(
    'form',
    { class: 'card login', onsubmit: onSubmit },
    h('h2', null, forced ? 'Neues Passwort festlegen' : 'Passwort ändern'),
    forced
      ? h('p', { class: 'muted' }, 'Bitte lege vor dem ersten Arbeiten ein eigenes Passwort fest (mindestens 8 Zeichen).')
      : null,
    current ? field('Aktuelles Passwort', current) : null,
    field('Neues Passwort', next),
    field('Neues Passwort wiederholen', repeat),
    errorLine,
    submit,
    forced ? null : h('button', { type: 'button', class: 'btn link', onclick: () => renderMain() }, 'Abbrechen'),
  );
  centered(form);
  (guessed ? next : current).focus();
}

function logout() {
  // A library edit still on its way must reach the server while the session is valid. Sending it and signing out
  // may take several requests; together they wait at most one request's limit for a server that stays silent.
  // One that cannot be saved is dropped only when the administrator says so.
  return leaveAdmin(async ({ go, spent }) => {
    if (!go) return;
    const left = REQUEST_TIMEOUT_MS - spent;
    if (left > 0) {
      try {
        await api('POST', '/api/logout', undefined, left);
      } catch (e) {
        // Signing out goes on whatever the server says.
      }
    }
    S.token = null;
    S.user = null;
    S.A = null;
    S.mode = 'use';
    setSave('saved');
    await invoke('set_session', { server: S.server, token: null }).catch(ignore);
    renderLogin();
  });
}

// ---------------------------------------------------------------------------------------------------------------
// User mode and the main shell
// ---------------------------------------------------------------------------------------------------------------

function renderMain() {
  if (!S.user) {
    renderLogin();
    return;
  }
  const admin = S.mode === 'admin';
  // In admin mode a spacer stands where the search box is.
  const search = admin
    ? h('div', { class: 'grow' })
    : h('input', {
        id: 'search',
        type: 'search',
        placeholder: isMac() ? 'Suchen … (\u2318F)' : 'Suchen … (Strg+F)',
        value: S.search,
        oninput: () => {
          S.search = search.value;
          renderUseBody();
        },
      });
  const menuBtn = h('button', { type: 'button', class: 'btn icon', title: 'Menü', onclick: () => openMenu(menuBtn) }, '\u22ef');
  const topbar = h(
    'header',
    { class: 'topbar' },
    h('div', { class: 'brand' }, h('img', { src: 'icon.png', alt: '' }), 'Schnipselhort'),
    search,
    h(
      'button',
      {
        id: 'pinBtn',
        type: 'button',
        class: 'btn icon',
        title: 'Fenster immer im Vordergrund',
        onclick: () => invoke('set_pinned', { on: !S.pinned }).catch(ignore),
      },
      '\u{1F4CC}',
    ),
    h('button', { type: 'button', class: 'btn icon', title: 'Aktualisieren', onclick: refresh }, '\u21bb'),
    S.user.isAdmin
      ? h('button', { type: 'button', class: admin ? 'btn primary' : 'btn', onclick: toggleMode }, admin ? 'Fertig' : 'Verwalten')
      : null,
    menuBtn,
  );
  const body = h('main', { id: 'body' });
  const status = h('footer', { id: 'status', class: 'statusbar' });
  $app().replaceChildren(h('div', { class: 'shell' }, topbar, body, status));
  renderPin();
  renderStatus();
  if (admin) renderAdmin();
  else renderUseBody();
}

// In admin mode the refresh also reloads the admin data, after a change still waiting for the autosave is saved.
async function refresh() {
  invoke('sync_now').catch(ignore);
  if (S.mode !== 'admin') return;
  await flushSave();
  await loadAdmin();
}

// Leaving admin mode waits for the autosave; entering draws the data of the last load at once and loads anew.
async function toggleMode() {
  if (S.mode === 'admin') {
    await flushSave();
    S.mode = 'use';
    renderMain();
  } else {
    S.mode = 'admin';
    renderMain();
    loadAdmin();
  }
}

function renderPin() {
  const btn = document.getElementById('pinBtn');
  if (btn) btn.classList.toggle('active', S.pinned === true);
}

function renderStatus() {
  const bar = document.getElementById('status');
  if (!bar) return;
  const offline = S.status === 'offline';
  let left;
  if (offline) left = '\u26a0 Keine Verbindung zum Server – gespeicherte Bausteine werden angezeigt.';
  else if (S.mode === 'admin') left = saveLabel();
  else if (S.pinned === true) left = 'Fenster ist angepinnt. Klick auf einen Baustein fügt ihn ein.';
  else left = 'Klick auf einen Baustein fügt ihn dort ein, wo du gerade schreibst.';
  const who = S.user ? S.user.displayName || S.user.username || '' : '';
  bar.replaceChildren(
    h('span', { class: offline || S.saveState === 'error' ? 'warn' : null }, left),
    h('span', { class: 'muted' }, who),
  );
}

let closeOpenMenu = null;

function openMenu(anchor) {
  // The menu remembered here is the only one that can be open.
  if (closeOpenMenu) closeOpenMenu();

  const rect = anchor.getBoundingClientRect();
  const autostart = h('input', {
    type: 'checkbox',
    onchange: () => {
      invoke('set_autostart', { on: autostart.checked }).catch((e) => toast(errText(e), 'error', ERROR_TOAST_MS));
    },
  });
  const entry = (text, action) =>
    h('button', { type: 'button', class: 'pop-item', onclick: () => { close(); action(); } }, text);
  const menu = h(
    'div',
    { class: 'popover', style: `top: ${rect.bottom + 6}px; right: ${window.innerWidth - rect.right}px` },
    entry('Passwort ändern', () => renderPasswordChange(false)),
    h('label', { class: 'pop-item check' }, autostart, 'Beim Anmelden am Computer starten'),
    h('div', { class: 'pop-sep' }),
    entry('Abmelden', () => logout()),
    entry('App beenden', () => quitApp()),
  );

  function onOutside(e) {
    if (!menu.contains(e.target)) close();
  }
  function close() {
    menu.remove();
    document.removeEventListener('mousedown', onOutside, true);
    if (closeOpenMenu === close) closeOpenMenu = null;
  }

  invoke('get_autostart')
    .then((on) => {
      if (on === true) autostart.checked = true;
    })
    .catch(ignore);
  document.body.append(menu);
  // The press that opened the menu is already over, so this only sees later ones.
  document.addEventListener('mousedown', onOutside, true);
  closeOpenMenu = close;
}

function plainTextOf(s) {
  return s.text ? s.text : htmlToText(s.html || '');
}

async function insertSnippet(s) {
  try {
    await invoke('insert_html', { html: s.html || '', text: plainTextOf(s) });
  } catch (e) {
    toast(errText(e), 'error', LONG_ERROR_TOAST_MS);
  }
}

async function copySnippet(s, plain) {
  try {
    await invoke('copy_html', { html: s.html || '', text: plainTextOf(s), plain: !!plain });
    toast(plain ? 'Als reiner Text kopiert.' : 'Kopiert – mit Formatierung.', 'info', TOAST_MS);
  } catch (e) {
    toast(errText(e), 'error', ERROR_TOAST_MS);
  }
}

function snippetRow(s, pathLabel) {
  const text = s.text || '';
  const copyButton = (label, title, plain) =>
    h(
      'button',
      {
        type: 'button',
        class: 'btn small',
        title,
        onclick: (e) => {
          e.stopPropagation();
          copySnippet(s, plain);
        },
      },
      label,
    );
  return h(
    'div',
    { class: 'item', title: text.slice(0, 400), onclick: () => insertSnippet(s) },
    h(
      'div',
      { class: 'item-main' },
      h('div', { class: 'item-title' }, s.name),
      pathLabel ? h('div', { class: 'item-path' }, pathLabel) : null,
      h('div', { class: 'item-preview' }, text.replace(/\s+/g, ' ').slice(0, 160)),
    ),
    h(
      'div',
      { class: 'item-actions' },
      copyButton('Kopieren', 'Mit Formatierung kopieren', false),
      copyButton('Text', 'Ohne Formatierung kopieren', true),
    ),
  );
}

function countLabel(folder) {
  const n = (folder.snippets || []).length;
  const subs = (folder.subfolders || []).length;
  let label = n + (n === 1 ? ' Baustein' : ' Bausteine');
  if (subs) label += ', ' + subs + ' Unterordner';
  return label;
}

// The card of a subfolder in its parent's list; a click opens it.
function subfolderCard(sub) {
  const open = () => {
    S.selFolder = sub.id;
    renderUseBody();
  };
  return h(
    'div',
    { class: 'item folder', onclick: open },
    h(
      'div',
      { class: 'item-main' },
      h('div', { class: 'item-title' }, '\u{1F4C1} ' + sub.name),
      h('div', { class: 'item-preview' }, countLabel(sub)),
    ),
  );
}

// The library as user mode reads it: the flattened folder tree, and every snippet in tree order with its folder's
// path and its name and plain text in lower case. Worked out once per library: the native side's library replaces
// S.folders whole and nothing changes it in place, so a keystroke only looks it up. Kept beside the library it
// was made from, and no longer than it: libraries that arrive while user mode is not drawn (admin mode, a password
// view) leave no older one held here.
const libraryIndexes = new WeakMap();

function indexedLibrary() {
  let index = libraryIndexes.get(S.folders);
  if (!index) {
    const flat = flatten(S.folders);
    const snippets = [];
    for (const entry of flat) {
      for (const s of entry.folder.snippets || []) {
        snippets.push({ s, path: entry.path, name: s.name.toLowerCase(), text: (s.text || '').toLowerCase() });
      }
    }
    index = { flat, snippets };
    libraryIndexes.set(S.folders, index);
  }
  return index;
}

// A card is at least 40 px high (padding, border, one line and its gap), so this many rows fill the window.
const ROW_HEIGHT_MIN = 40;
// The time one slice of further rows may take, so that typing and scrolling stay smooth while they go in.
const ROW_SLICE_MS = 8;
// Rows per group: the browser renders a group in full once it comes near the visible area, so groups stay small.
const GROUP_ROWS = 100;
// How long work that waits for the coming frame waits at most while the page shows: frames that lag this much are
// not waited for.
const FRAME_WAIT_MS = 100;

// Runs fn once the coming frame is painted, so that what was drawn before it shows first. A hidden page paints no
// frames (the program's window is hidden most of the time, and a library may arrive every few seconds), and a
// shown one may paint them late: fn then runs without its frame, with the next timer while hidden (the web view
// runs a hidden page's timers about once a second), after FRAME_WAIT_MS while shown. Returns a function that drops
// fn, and with it whatever fn would have kept.
function afterPaint(fn) {
  let frame = 0;
  let timer = 0;
  // The frame is painted after its callbacks; a task queued from one of them runs after the paint.
  frame = requestAnimationFrame(() => {
    clearTimeout(timer);
    timer = setTimeout(fn, 0);
  });
  timer = setTimeout(() => {
    cancelAnimationFrame(frame);
    fn();
  }, document.hidden ? 0 : FRAME_WAIT_MS);
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

// One kind of work that waits for the coming frame, for the newest drawing only: handing in the next one drops the
// one still waiting, so a page that redraws for every library holds no callback, and no library, of the ones
// before.
function paintSlot() {
  let drop = null;
  return {
    next(fn) {
      this.drop();
      drop = afterPaint(() => {
        drop = null;
        fn();
      });
    },
    drop() {
      if (drop) drop();
      drop = null;
    },
  };
}

const rowSlices = paintSlot();

// Puts the rows made by rowAt(0 … count-1) into section: the first screenful at once, so the keystroke that asked
// for them paints at once; the rest one slice per frame after it. A newer fill, or a body that no longer shows
// the section, drops the slices still to come. The rows go in groups that the style sheet leaves unrendered while
// they are out of sight, each standing in with the height its rows are expected to take: the frames stay short
// however long the list grows.
function fillRows(section, count, rowAt) {
  rowSlices.drop();
  if (!count) return;
  let next = 0;
  let rowHeight = 0;
  const add = (more) => {
    while (next < count && more()) {
      const group = h('div', { class: 'item-group' });
      const from = next;
      while (next < count && next - from < GROUP_ROWS && more()) group.append(rowAt(next++));
      if (rowHeight) group.style.containIntrinsicSize = `auto ${Math.round((next - from) * rowHeight)}px`;
      section.append(group);
    }
  };
  // At least one row: a window without height yet (drawn while hidden) still needs a first group to measure.
  const screenful = Math.max(1, Math.ceil(window.innerHeight / ROW_HEIGHT_MIN));
  add(() => next < screenful);
  const first = section.querySelector('.item-group');
  const slice = () => {
    if (!section.isConnected) return;
    // The first rows are laid out by now: their height stands for the height of the rows to come.
    if (!rowHeight) rowHeight = first.getBoundingClientRect().height / first.childElementCount || ROW_HEIGHT_MIN;
    const end = performance.now() + ROW_SLICE_MS;
    add(() => performance.now() < end);
    if (next < count) rowSlices.next(slice);
  };
  if (next < count) rowSlices.next(slice);
}

// A list that has grown by slices may hold thousands of cards, and taking cards out of the page, or even changing
// their style, costs time in proportion. So the drawing that replaces such a list goes in before it and leaves it
// untouched below, where the body clips it, marked as retired; it is taken down a slice per frame afterwards. A
// small list goes at once. One body is taken down at a time: a body that the shell has replaced is out of the page,
// and its lists go with it.
const takeDowns = paintSlot();
let takingDown = null;

function replaceBody(body, content) {
  for (const child of [...body.children]) {
    if (grewBySlices(child)) child.classList.add('retired');
    if (!child.classList.contains('retired')) child.remove();
  }
  body.prepend(content);
  if (takingDown !== body && body.querySelector(':scope > .retired')) {
    takingDown = body;
    takeDowns.next(() => takeDown(body));
  }
}

// A list that holds more than its first group; looked up without walking its rows.
function grewBySlices(cols) {
  const list = cols.classList.contains('cols') ? cols.lastElementChild : null;
  let groups = 0;
  for (let el = list && list.firstElementChild; el; el = el.nextElementSibling) {
    if (el.classList.contains('item-group') && ++groups > 1) return true;
  }
  return false;
}

function takeDown(body) {
  const end = performance.now() + ROW_SLICE_MS;
  let old = null;
  while (body.isConnected && (old = body.querySelector(':scope > .retired')) && performance.now() < end) {
    const group = old.querySelector('.item-group');
    if (group) group.remove();
    else old.remove();
  }
  if (old) takeDowns.next(() => takeDown(body));
  else takingDown = null;
}

function renderUseBody() {
  const body = document.getElementById('body');
  if (!body) return;
  const { flat, snippets } = indexedLibrary();
  if (!flat.length) {
    replaceBody(
      body,
      h(
        'div',
        { class: 'empty' },
        h('div', { class: 'empty-icon' }, '\u{1F5C2}'),
        h(
          'p',
          null,
          S.user && S.user.isAdmin
            ? 'Noch keine Bausteine. Leg sie unter „Verwalten“ an oder übernimm deine bisherigen Bausteine.'
            : 'Dir wurden noch keine Bausteine freigegeben.',
        ),
      ),
    );
    return;
  }
  let selected = flat.find((entry) => entry.folder.id === S.selFolder);
  if (!selected) {
    selected = flat[0];
    S.selFolder = selected.folder.id;
  }
  const query = S.search.trim().toLowerCase();

  const sidebar = h(
    'aside',
    { class: 'folders' },
    flat.map((entry) =>
      h(
        'div',
        {
          class: entry === selected && !query ? 'folder-row selected' : 'folder-row',
          style: `padding-left: ${10 + 16 * entry.depth}px`,
          onclick: () => {
            S.selFolder = entry.folder.id;
            S.search = '';
            const box = document.getElementById('search');
            if (box) box.value = '';
            renderUseBody();
          },
        },
        h('span', { class: 'f-icon' }, entry.depth === 0 ? '\u{1F5C2}' : '\u{1F4C1}'),
        h('span', { class: 'f-name' }, entry.folder.name),
      ),
    ),
  );

  // Every snippet whose name or plain text holds the query, in tree order, each with its folder's path; without a
  // query the selected folder's subfolders, then its snippets.
  const items = h('section', { class: 'items' });
  if (query) {
    const hits = snippets.filter((x) => x.name.includes(query) || x.text.includes(query));
    if (!hits.length) items.append(h('div', { class: 'empty small' }, 'Nichts gefunden.'));
    fillRows(items, hits.length, (i) => snippetRow(hits[i].s, hits[i].path));
  } else {
    const subfolders = selected.folder.subfolders || [];
    const own = selected.folder.snippets || [];
    items.append(h('div', { class: 'crumb' }, selected.path));
    if (!subfolders.length && !own.length) items.append(h('div', { class: 'empty small' }, 'Dieser Ordner ist leer.'));
    const n = subfolders.length;
    fillRows(items, n + own.length, (i) => (i < n ? subfolderCard(subfolders[i]) : snippetRow(own[i - n])));
  }

  replaceBody(body, h('div', { class: 'cols' }, sidebar, items));
}

// ---------------------------------------------------------------------------------------------------------------
// Admin frame and autosave
// ---------------------------------------------------------------------------------------------------------------

// The page edits one copy of the library (S.A.library) in place and sends it whole after each change: a change
// (re)starts the autosave delay, one save runs at a time, and a save asked for meanwhile is sent once when it ends.
// A save that fails in a way that may pass is tried again by itself, with a growing pause, until one succeeds.
let saveTimer = null;
let saving = false;
let savePending = false;
// Settles when the save under way and the re-runs asked for meanwhile have ended.
let saveRun = null;
let retryTimer = null;
// Failures that may pass since the last save that succeeded; more than none means a retry is due.
let retryCount = 0;
// The requests (as JSON text) of saves whose answer never came. The server may have applied any of them: its version
// then moved on without the page learning it, and the next save meets a stale version that is the page's own.
let unconfirmed = [];
// What the program was last told about unsaved changes (it asks the page before quitting while there are some).
let unsavedReported = false;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function lib() {
  return S.A.library;
}

// An overview the page could not draw from counts as a failed load, not as admin data.
function isOverview(o) {
  return (
    o.library !== null &&
    typeof o.library === 'object' &&
    Array.isArray(o.library.folders) &&
    Array.isArray(o.users) &&
    Array.isArray(o.departments)
  );
}

// User and department ids are the server's and may hold any character: escaped into the path.
const adminPath = (kind, id) => '/api/admin/' + kind + '/' + encodeURIComponent(id);

// A department or user request whose failure is told in an error toast; resolves with the answer, or null.
async function adminRequest(method, path, body) {
  try {
    return await api(method, path, body);
  } catch (e) {
    toast(errText(e), 'error');
    return null;
  }
}

// Replaces the admin data with the server's and redraws; a failure shows a toast and keeps what was there.
// Resolves with whether the load succeeded. Edits waiting for a retry are no conflict with anyone: the page keeps
// its library then and takes only the users and departments.
async function loadAdmin() {
  try {
    const overview = await api('GET', '/api/admin/overview');
    if (!isOverview(overview)) throw new Error('Ungültige Antwort des Servers.');
    if (S.A && retryCount > 0) {
      overview.library = S.A.library;
      S.A = overview;
    } else {
      S.A = overview;
      unconfirmed = [];
      setSave('saved');
    }
    renderAdmin();
    return true;
  } catch (e) {
    toast(errText(e), 'error');
    return false;
  }
}

// After a deletion the tab shows what the server now holds. The caller has taken the item out of the page's copy
// first, so when the reload fails the tab is drawn from that copy and no row or button refers to the item.
async function reloadAfterDelete() {
  if (!(await loadAdmin())) renderAdmin();
}

const SAVE_LABELS = {
  saved: '\u2713 Alle Änderungen gespeichert',
  dirty: 'Änderungen werden gespeichert …',
  saving: 'Speichert …',
};

function saveLabel() {
  if (S.saveState === 'error') return '\u26a0 Nicht gespeichert: ' + S.saveError;
  return SAVE_LABELS[S.saveState] || '';
}

function setSave(state, error) {
  S.saveState = state;
  S.saveError = error || '';
  reportUnsaved();
  renderStatus();
}

// Tells the program when the page starts and stops holding a change the server does not have; only on the turn.
function reportUnsaved() {
  const on = S.A !== null && S.saveState !== 'saved';
  if (on === unsavedReported) return;
  unsavedReported = on;
  invoke('set_unsaved', { on }).catch(ignore);
}

function changed() {
  // After a failure the warning stands until a save succeeds.
  if (S.saveState !== 'error') setSave('dirty');
  clearTimeout(saveTimer);
  saveTimer = setTimeout(saveLibrary, AUTOSAVE_DELAY_MS);
}

// Sends the library now, or, while a save is under way, once more when it ends. Resolves when no save is under way.
function saveLibrary() {
  clearTimeout(saveTimer);
  saveTimer = null;
  if (!S.A) return Promise.resolve();
  if (saving) {
    savePending = true;
    return saveRun;
  }
  saving = true;
  saveRun = runSaves();
  return saveRun;
}

async function runSaves() {
  try {
    do {
      savePending = false;
      await saveOnce();
    } while (savePending && S.A);
  } finally {
    saving = false;
    saveRun = null;
  }
}

// Neither the autosave delay nor a retry's pause is waited for any more.
function stopSaveTimers() {
  clearTimeout(saveTimer);
  saveTimer = null;
  clearTimeout(retryTimer);
  retryTimer = null;
}

async function saveOnce() {
  stopSaveTimers();
  // The object sent keeps the answer's version even when a reload has replaced the admin data meanwhile.
  const library = lib();
  // Written once: the text goes out, and is kept as what was sent should its answer not come.
  const sent = JSON.stringify({ baseVersion: library.version, folders: library.folders });
  if (S.saveState !== 'error') setSave('saving');
  try {
    const answer = await api('PUT', '/api/admin/library', sent);
    library.version = answer.version;
    unconfirmed = [];
    retryCount = 0;
    setSave(saveTimer || savePending ? 'dirty' : 'saved');
    invoke('sync_now').catch(ignore);
  } catch (e) {
    await saveFailed(e, library, sent);
  }
}

// No answer, or a server (or a gateway before it) in trouble: the save may have been applied, and may pass later.
const mayPass = (e) => e.status === 0 || e.status >= 500;

async function saveFailed(e, library, sent) {
  // Retries of an unchanged library send the same request again: it is kept once.
  if (mayPass(e) && !unconfirmed.includes(sent)) unconfirmed.push(sent);
  if (e.status === 409 && unconfirmed.length) {
    // The stale version may be the page's own: a save whose answer never came may have landed.
    let own;
    try {
      own = await findOwnSave();
    } catch (checkError) {
      failedForNow(checkError);
      return;
    }
    if (own) {
      // It did: the server holds exactly what the page sent, so the edits made since go out on its version.
      library.version = own.version;
      unconfirmed = [];
      savePending = true;
      return;
    }
  }
  if (mayPass(e)) {
    failedForNow(e);
    return;
  }
  retryCount = 0;
  setSave('error', errText(e));
  if (e.status === 409) {
    toast(errText(e), 'error');
    await loadAdmin();
  }
}

function failedForNow(e) {
  setSave('error', errText(e));
  const pause = SAVE_RETRY_PAUSES_MS[Math.min(retryCount, SAVE_RETRY_PAUSES_MS.length - 1)];
  retryCount++;
  clearTimeout(retryTimer);
  retryTimer = setTimeout(saveLibrary, pause);
}

// The server's library, when it is exactly one that a save without an answer sent: resolves with its version in
// an object (a version may be any value), with null when it differs, and fails when the server cannot be asked.
async function findOwnSave() {
  const overview = await api('GET', '/api/admin/overview');
  if (!isOverview(overview)) throw new Error('Ungültige Antwort des Servers.');
  const server = sameTree(overview.library.folders);
  const own = unconfirmed.some((body) => sameTree(JSON.parse(body).folders) === server);
  return own ? { version: overview.library.version } : null;
}

// A tree in a form in which two trees are equal when they differ only in the order of keys and in keys left out
// against keys given empty (a server may store a missing list or text as an empty one).
function sameTree(v) {
  if (Array.isArray(v)) return '[' + v.map(sameTree).join(',') + ']';
  if (v === null || typeof v !== 'object') return JSON.stringify(v);
  const given = (x) => !(x === null || x === '' || (Array.isArray(x) && x.length === 0));
  const keys = Object.keys(v).filter((k) => given(v[k])).sort();
  return '{' + keys.map((k) => JSON.stringify(k) + ':' + sameTree(v[k])).join(',') + '}';
}

// Resolves once no change waits for its delay and no save (nor its pending re-run) is under way. A retry that
// waits for its pause is sent at once.
async function flushSave() {
  if (saveTimer || retryTimer) saveLibrary();
  while (saveRun) await saveRun;
}

// Forgets a change the administrator chose to drop, with its retries.
function dropChanges() {
  stopSaveTimers();
  retryCount = 0;
  unconfirmed = [];
}

// Before the page lets the admin data go (quitting, signing out): typing still in the editor is taken over and a
// waiting change sent, within one request's limit. Resolves with whether to go on — everything is saved, or the
// administrator chose to drop what could not be saved — and the time spent waiting for the server.
async function settleChanges() {
  commitEditorNow();
  const started = Date.now();
  await Promise.race([flushSave(), sleep(REQUEST_TIMEOUT_MS)]);
  const spent = Date.now() - started;
  if (!S.A || S.saveState === 'saved') return { go: true, spent };
  const answer = await modal({
    title: 'Nicht gespeicherte Änderungen verwerfen?',
    body: h(
      'p',
      null,
      'Deine letzten Änderungen an den Bausteinen konnten nicht gespeichert werden und gehen sonst verloren. Mit „Abbrechen“ arbeitest du weiter, und das Speichern wird weiter versucht.',
    ),
    ok: 'Verwerfen',
    danger: true,
  });
  if (answer) dropChanges();
  return { go: !!answer, spent };
}

// Quitting or signing out under way (possibly asking): a second request meanwhile is passed over.
let leaving = false;

// Quitting and signing out: settles the changes, then hands `then` what settleChanges found. One at a time.
async function leaveAdmin(then) {
  if (leaving) return;
  leaving = true;
  try {
    await then(await settleChanges());
  } finally {
    leaving = false;
  }
}

// The menu's "App beenden" and the program's request to quit (the tray's "Beenden" while changes are unsaved).
function quitApp() {
  return leaveAdmin(async ({ go }) => {
    if (go) await invoke('quit_app').catch(ignore);
    // Kept working: the program counts its question as answered, so it is told again that a change is unsaved,
    // and the tray's next "Beenden" asks once more instead of quitting at once.
    else invoke('set_unsaved', { on: true }).catch(ignore);
  });
}

async function askName(title, initial, label) {
  const input = h('input', { type: 'text', value: initial || '' });
  const result = await modal({
    title,
    body: field(label || 'Name', input),
    ok: 'Speichern',
    onOk: () => {
      const name = input.value.trim();
      if (!name) throw new Error('Bitte einen Namen eingeben.');
      return name;
    },
  });
  return result ? result.value : null;
}

const ADMIN_TABS = [
  ['bausteine', 'Bausteine & Freigaben'],
  ['abteilungen', 'Abteilungen'],
  ['mitarbeiter', 'Mitarbeiter'],
];

function renderAdmin() {
  const body = document.getElementById('body');
  // An answer that arrives after admin mode was left leaves user mode's body alone.
  if (!body || S.mode !== 'admin') return;
  if (!S.A) {
    body.replaceChildren(h('div', { class: 'empty' }, 'Lädt …'));
    return;
  }
  const tabs = h(
    'div',
    { class: 'tabs' },
    ADMIN_TABS.map(([id, label]) =>
      h(
        'button',
        {
          type: 'button',
          class: id === S.adminTab ? 'tab active' : 'tab',
          onclick: async () => {
            await flushSave();
            S.adminTab = id;
            renderAdmin();
          },
        },
        label,
      ),
    ),
  );
  let content;
  if (S.adminTab === 'bausteine') content = adminSnippets();
  else if (S.adminTab === 'abteilungen') content = adminDepartments();
  else content = adminUsers();
  body.replaceChildren(h('div', { class: 'admin' }, tabs, content));
  renderStatus();
}

// ---------------------------------------------------------------------------------------------------------------
// Folder and snippet operations
// ---------------------------------------------------------------------------------------------------------------

// Keeps the admin selection pointing at what the tree holds: a folder that has gone gives way to the first folder,
// a snippet that has gone to none. The selected snippet may lie outside the selected folder.
function repairSelection(folders) {
  if (S.aSelFolder !== null && !locateFolder(folders, S.aSelFolder)) S.aSelFolder = null;
  if (S.aSelFolder === null && folders.length) S.aSelFolder = folders[0].id;
  if (S.aSelSnippet !== null && !locateSnippet(folders, S.aSelSnippet)) S.aSelSnippet = null;
}

function toolButton(label, title, action, disabled, kind) {
  return h('button', { type: 'button', class: 'btn small' + (kind ? ' ' + kind : ''), title, disabled, onclick: action }, label);
}

// A row click first lets a waiting change reach the server, then selects and redraws.
function selectRow(select) {
  return async () => {
    await flushSave();
    select();
    renderAdmin();
  };
}

// Runs an operation on the selected folder or snippet as the tree holds it at the moment of the click.
const onSelFolder = (op) => () => {
  const loc = locateFolder(lib().folders, S.aSelFolder);
  if (loc) op(loc);
};
const onSelSnippet = (op) => () => {
  const loc = locateSnippet(lib().folders, S.aSelSnippet);
  if (loc) op(loc);
};

function previewOf(text) {
  return (text || '').replace(/\s+/g, ' ').slice(0, 80);
}

function adminSnippets() {
  const folders = lib().folders;
  repairSelection(folders);
  const flat = flatten(folders);
  const fLoc = S.aSelFolder === null ? null : locateFolder(folders, S.aSelFolder);
  const sLoc = S.aSelSnippet === null ? null : locateSnippet(folders, S.aSelSnippet);
  const folder = fLoc && fLoc.folder;

  const folderCol = h(
    'div',
    { class: 'acol' },
    h('div', { class: 'acol-head' }, 'Ordner'),
    h(
      'div',
      { class: 'toolbar' },
      toolButton('+ Ordner', null, () => addFolder(null)),
      toolButton('+ Unterordner', null, () => addFolder(S.aSelFolder), !folder),
      toolButton('\u270e', 'Umbenennen', onSelFolder(renameFolder), !folder, 'icon'),
      toolButton('\u2191', 'Nach oben', onSelFolder((loc) => moveFolder(loc, -1)), !folder, 'icon'),
      toolButton('\u2193', 'Nach unten', onSelFolder((loc) => moveFolder(loc, 1)), !folder, 'icon'),
      toolButton('\u{1F5D1}', 'Ordner löschen', onSelFolder(deleteFolder), !folder, 'icon danger'),
    ),
    h(
      'div',
      { class: 'list' },
      flat.length
        ? flat.map((entry) =>
            h(
              'div',
              {
                class: entry.folder === folder ? 'folder-row selected' : 'folder-row',
                style: `padding-left: ${10 + 16 * entry.depth}px`,
                onclick: selectRow(() => {
                  S.aSelFolder = entry.folder.id;
                  S.aSelSnippet = null;
                }),
              },
              h('span', { class: 'f-icon' }, entry.depth === 0 ? '\u{1F5C2}' : '\u{1F4C1}'),
              h('span', { class: 'f-name' }, entry.folder.name),
              badges('folder', entry.folder.id),
            ),
          )
        : h('div', { class: 'empty small' }, 'Noch keine Ordner.'),
    ),
    folder ? shareBox('folder', folder.id, 'Ordner „' + folder.name + '“ freigeben für') : null,
  );

  const snippets = folder ? folder.snippets || [] : [];
  const snippetCol = h(
    'div',
    { class: 'acol' },
    h('div', { class: 'acol-head' }, folder ? 'Bausteine in „' + folder.name + '“' : 'Bausteine'),
    h(
      'div',
      { class: 'toolbar' },
      toolButton('+ Baustein', null, onSelFolder(addSnippet), !folder),
      toolButton('\u2191', 'Nach oben', onSelSnippet((loc) => moveSnippet(loc, -1)), !sLoc, 'icon'),
      toolButton('\u2193', 'Nach unten', onSelSnippet((loc) => moveSnippet(loc, 1)), !sLoc, 'icon'),
      toolButton('\u{1F5D1}', 'Baustein löschen', onSelSnippet(deleteSnippet), !sLoc, 'icon danger'),
    ),
    h(
      'div',
      { class: 'list' },
      snippets.map((s) =>
        h(
          'div',
          {
            class: sLoc && s === sLoc.snippet ? 'snip-row selected' : 'snip-row',
            'data-sid': s.id,
            onclick: selectRow(() => {
              S.aSelSnippet = s.id;
            }),
          },
          h('div', { class: 'item-title' }, h('span', { class: 'f-name' }, s.name), badges('snippet', s.id)),
          h('div', { class: 'item-preview' }, previewOf(s.text)),
        ),
      ),
      folder && !snippets.length ? h('div', { class: 'empty small' }, 'Keine Bausteine in diesem Ordner.') : null,
    ),
  );

  const editorCol = h(
    'div',
    { class: 'acol editor-col' },
    sLoc ? snippetEditor(sLoc, flat) : h('div', { class: 'empty small' }, 'Baustein auswählen oder mit „+ Baustein“ anlegen.'),
  );

  return h(
    'div',
    { class: 'admin-snippets' },
    h(
      'div',
      { class: 'admin-actions' },
      h('span', { class: 'muted small' }, 'Änderungen werden automatisch gespeichert und erscheinen bei allen Mitarbeitern innerhalb einer Minute.'),
      h('button', { type: 'button', class: 'btn small', onclick: () => importOld() }, 'Alte Bausteine übernehmen …'),
    ),
    h('div', { class: 'acols' }, folderCol, snippetCol, editorCol),
  );
}

// The end of every edit: mark the library changed and draw the tab anew.
function edited() {
  changed();
  renderAdmin();
}

async function addFolder(parentId) {
  const name = await askName(parentId ? 'Neuer Unterordner' : 'Neuer Ordner', '');
  // The tree may have been reloaded while the dialog was open: look the parent up in the current one.
  if (name === null || !S.A) return;
  let list = lib().folders;
  if (parentId) {
    const parent = locateFolder(list, parentId);
    if (!parent) return;
    if (!Array.isArray(parent.folder.subfolders)) parent.folder.subfolders = [];
    list = parent.folder.subfolders;
  }
  const folder = { id: uid(), name, snippets: [], subfolders: [] };
  list.push(folder);
  S.aSelFolder = folder.id;
  S.aSelSnippet = null;
  edited();
}

async function renameFolder(loc) {
  const name = await askName('Ordner umbenennen', loc.folder.name);
  if (name === null || !S.A) return;
  const current = locateFolder(lib().folders, loc.folder.id);
  if (!current) return;
  current.folder.name = name;
  edited();
}

// Swaps an entry with its neighbour; at either end of its list nothing happens, not even a save.
function swapInList(list, index, dir) {
  const other = index + dir;
  if (other < 0 || other >= list.length) return false;
  [list[index], list[other]] = [list[other], list[index]];
  return true;
}

function moveFolder(loc, dir) {
  if (swapInList(loc.list, loc.index, dir)) edited();
}

function moveSnippet(loc, dir) {
  if (swapInList(loc.folder.snippets, loc.index, dir)) edited();
}

function addSnippet(loc) {
  const snippet = { id: uid(), name: 'Neuer Baustein', html: '', text: '' };
  if (!Array.isArray(loc.folder.snippets)) loc.folder.snippets = [];
  loc.folder.snippets.push(snippet);
  S.aSelSnippet = snippet.id;
  edited();
  const name = document.querySelector('.snip-editor input[type="text"]');
  if (name) {
    name.focus();
    name.select();
  }
}

// A deletion in the library is saved at once, before the reload.
async function removeAndReload(remove) {
  remove();
  changed();
  await flushSave();
  await reloadAfterDelete();
}

function confirmDelete(title, text) {
  return modal({ title, body: h('p', null, text), ok: 'Löschen', danger: true });
}

async function deleteFolder(loc) {
  const counts = countItems([loc.folder]);
  const ok = await confirmDelete(
    'Ordner löschen?',
    `„${loc.folder.name}“ wird mit ${counts.f - 1} Unterordner(n) und ${counts.s} Baustein(en) für alle Mitarbeiter gelöscht. Das lässt sich nicht rückgängig machen.`,
  );
  const current = ok && S.A ? locateFolder(lib().folders, loc.folder.id) : null;
  if (!current) return;
  await removeAndReload(() => {
    current.list.splice(current.index, 1);
    S.aSelFolder = null;
  });
}

async function deleteSnippet(loc) {
  const ok = await confirmDelete('Baustein löschen?', `„${loc.snippet.name}“ wird für alle Mitarbeiter gelöscht.`);
  const current = ok && S.A ? locateSnippet(lib().folders, loc.snippet.id) : null;
  if (!current) return;
  await removeAndReload(() => {
    current.folder.snippets.splice(current.index, 1);
    S.aSelSnippet = null;
  });
}

// ---------------------------------------------------------------------------------------------------------------
// Shares
// ---------------------------------------------------------------------------------------------------------------

const sharesOf = (d) => (Array.isArray(d.shares) ? d.shares : []);
const isShare = (share, type, id) => share.type === type && share.id === id;

function sharedDepts(type, id) {
  return S.A.departments.filter((d) => sharesOf(d).some((share) => isShare(share, type, id)));
}

// Changes of one department (its shares, its members) run one after the other, each computed from the list the
// one before left, so that two quick ticks never undo each other. Different departments do not wait for each
// other. `work` never rejects.
const deptQueues = new Map();

function inTurn(deptId, work) {
  const before = deptQueues.get(deptId) || Promise.resolve();
  const run = before.then(work);
  deptQueues.set(deptId, run);
  run.then(() => {
    if (deptQueues.get(deptId) === run) deptQueues.delete(deptId);
  });
  return run;
}

function toggleShare(dept, type, id, on) {
  return inTurn(dept.id, () => changeShare(dept, type, id, on));
}

async function changeShare(dept, type, id, on) {
  // A folder or snippet created a moment ago must exist on the server before its share does.
  await flushSave();
  // A reload meanwhile has replaced the department's record: work on the one the page holds now.
  const current = (S.A && S.A.departments.find((d) => d.id === dept.id)) || dept;
  const shares = sharesOf(current).filter((share) => !isShare(share, type, id));
  if (on) shares.push({ type, id });
  if (await adminRequest('PATCH', adminPath('departments', current.id), { shares })) {
    current.shares = shares;
    invoke('sync_now').catch(ignore);
  }
  renderAdmin();
}

// The departments that see an item through a folder above it, nearest folder first, each name once.
function inheritedNames(type, id) {
  const folders = lib().folders;
  let chain;
  if (type === 'folder') {
    chain = ancestorsOf(folders, id);
  } else {
    const loc = locateSnippet(folders, id);
    chain = loc ? [loc.folder].concat(ancestorsOf(folders, loc.folder.id)) : [];
  }
  const names = [];
  for (const folder of chain) {
    for (const d of sharedDepts('folder', folder.id)) if (!names.includes(d.name)) names.push(d.name);
  }
  return names;
}

function shareBox(type, id, title) {
  const depts = S.A.departments;
  if (!depts.length) {
    return h(
      'div',
      { class: 'sharebox' },
      h('div', { class: 'sharebox-title' }, title),
      h('div', { class: 'muted small' }, 'Lege zuerst im Reiter „Abteilungen“ eine Abteilung an.'),
    );
  }
  const direct = sharedDepts(type, id);
  const inherited = inheritedNames(type, id);
  return h(
    'div',
    { class: 'sharebox' },
    h('div', { class: 'sharebox-title' }, title),
    depts.map((d) => {
      const box = h('input', {
        type: 'checkbox',
        checked: direct.includes(d),
        onchange: () => toggleShare(d, type, id, box.checked),
      });
      return checkLine(box, d.name);
    }),
    inherited.length
      ? h('div', { class: 'muted small' }, 'Außerdem sichtbar über den übergeordneten Ordner für: ' + inherited.join(', '))
      : null,
  );
}

function badges(type, id) {
  const depts = sharedDepts(type, id);
  if (!depts.length) return null;
  return h(
    'span',
    { class: 'badge', title: 'Freigegeben für: ' + depts.map((d) => d.name).join(', ') },
    '\u{1F465} ' + depts.length,
  );
}

// ---------------------------------------------------------------------------------------------------------------
// Editor
// ---------------------------------------------------------------------------------------------------------------

// Runs a formatting command of the editable area on its current selection.
function exec(cmd, value) {
  document.execCommand(cmd, false, value === undefined ? null : value);
}

const raiseInput = (area) => area.dispatchEvent(new Event('input', { bubbles: true }));

// The commit of the editor whose typing waits for its pause, if any: quitting and signing out take it over at once.
let waitingCommit = null;

function commitEditorNow() {
  if (waitingCommit) waitingCommit();
}

// `flat` is the folder tree flattened for the tab being drawn.
function snippetEditor(sLoc, flat) {
  const s = sLoc.snippet;
  const m = isMac() ? '\u2318' : 'Strg+';
  let commitTimer = null;

  const rowOf = () => document.querySelector(`.snip-row[data-sid="${CSS.escape(s.id)}"]`);

  // The only way the area's content reaches the snippet: cleaned to the subset, with its plain text beside it.
  // Content that cannot be cleaned is never stored in its place: the snippet keeps what it last held.
  function commit() {
    clearTimeout(commitTimer);
    commitTimer = null;
    if (waitingCommit === commit) waitingCommit = null;
    let html;
    let text;
    try {
      html = sanitizeHtml(area.innerHTML);
      text = htmlToText(html);
    } catch (e) {
      toast('Die Änderung am Text konnte nicht übernommen werden. Der Baustein behält seinen bisherigen Text.', 'error');
      return;
    }
    s.html = html;
    s.text = text;
    const row = rowOf();
    if (row) row.querySelector('.item-preview').textContent = previewOf(s.text);
    changed();
  }

  const name = h('input', {
    type: 'text',
    value: s.name,
    placeholder: 'Name des Bausteins',
    oninput: () => {
      s.name = name.value || 'Ohne Namen';
      const row = rowOf();
      if (row) row.querySelector('.f-name').textContent = s.name;
      changed();
    },
  });

  const folderChoice = h(
    'select',
    {
      onchange: () => {
        const folders = lib().folders;
        const target = locateFolder(folders, folderChoice.value);
        const current = locateSnippet(folders, s.id);
        if (!target || !current) return;
        current.folder.snippets.splice(current.index, 1);
        if (!Array.isArray(target.folder.snippets)) target.folder.snippets = [];
        target.folder.snippets.push(s);
        S.aSelFolder = target.folder.id;
        edited();
      },
    },
    flat.map((entry) =>
      h('option', { value: entry.folder.id, selected: entry.folder === sLoc.folder }, entry.path),
    ),
  );

  const area = h('div', {
    class: 'editor',
    contenteditable: 'true',
    spellcheck: 'true',
    html: sanitizeHtml(s.html ? s.html : textToHtml(s.text || '')),
    oninput: () => {
      clearTimeout(commitTimer);
      commitTimer = setTimeout(commit, EDITOR_COMMIT_DELAY_MS);
      waitingCommit = commit;
    },
    // Leaving the area commits before a click elsewhere is handled, so a save sees the content.
    onblur: commit,
    // The page takes the paste over; what cannot be cleaned is not inserted, and the area stays as it was.
    onpaste: (e) => {
      e.preventDefault();
      const data = e.clipboardData;
      const html = data ? data.getData('text/html') : '';
      let insert;
      try {
        insert = html ? sanitizeHtml(html) : textToHtml(data ? data.getData('text/plain') : '');
      } catch (err) {
        toast('Einfügen nicht möglich: Der Inhalt der Zwischenablage ließ sich nicht übernehmen. Der Text bleibt unverändert.', 'error');
        return;
      }
      if (insert) exec('insertHTML', insert);
    },
    onkeydown: (e) => {
      if (!(isMac() ? e.metaKey : e.ctrlKey)) return;
      const key = (e.key || '').toLowerCase();
      const cmd = { b: 'bold', i: 'italic', u: 'underline' }[key];
      if (cmd) {
        e.preventDefault();
        exec(cmd);
      } else if (key === 'k') {
        e.preventDefault();
        editLink(area);
      }
    },
  });

  // Formatting buttons keep the focus where it is, so the selection in the area survives the click.
  const fmt = (label, title, action) =>
    h('button', { type: 'button', class: 'btn small fmt', title, onmousedown: (e) => e.preventDefault(), onclick: action }, label);
  const format = (...cmds) => () => {
    area.focus();
    for (const cmd of cmds) exec(cmd);
    raiseInput(area);
  };

  return h(
    'div',
    { class: 'snip-editor' },
    field('Name', name),
    field('Ordner', folderChoice),
    h(
      'div',
      { class: 'toolbar' },
      fmt(h('b', null, 'F'), `Fett (${m}B)`, format('bold')),
      fmt(h('i', null, 'K'), `Kursiv (${m}I)`, format('italic')),
      fmt(h('u', null, 'U'), `Unterstrichen (${m}U)`, format('underline')),
      fmt('\u{1F517} Link', `Link (${m}K)`, () => editLink(area)),
      fmt('Tx', 'Formatierung der Markierung entfernen', format('removeFormat', 'unlink')),
      h('div', { class: 'grow' }),
      h(
        'button',
        {
          type: 'button',
          class: 'btn small',
          title: 'In die zuletzt benutzte App einfügen',
          onclick: () => {
            commit();
            insertSnippet(s);
          },
        },
        'Einfügen',
      ),
    ),
    area,
    shareBox('snippet', s.id, 'Diesen Baustein einzeln freigeben für'),
  );
}

function normalizeUrl(u) {
  const url = String(u || '').trim();
  if (!url) return '';
  if (/^(https?|mailto|tel):/i.test(url)) return url;
  if (url.includes('@') && !url.includes('/')) return 'mailto:' + url;
  return 'https://' + url;
}

async function editLink(editor) {
  const sel = window.getSelection();
  const range = sel.rangeCount ? sel.getRangeAt(0).cloneRange() : null;
  if (!range || !editor.contains(range.startContainer) || !editor.contains(range.endContainer)) {
    toast('Bitte zuerst im Text die Stelle anklicken oder Text markieren.');
    return;
  }
  const start = range.startContainer.nodeType === Node.ELEMENT_NODE ? range.startContainer : range.startContainer.parentElement;
  const found = start && start.closest('a');
  const link = found && editor.contains(found) ? found : null;
  const caret = range.collapsed;

  const input = h('input', {
    type: 'text',
    value: link ? link.getAttribute('href') || '' : '',
    placeholder: 'https://www.beispiel.de oder name@beispiel.de',
  });
  const result = await modal({
    title: caret && !link ? 'Link einfügen' : 'Link für den markierten Text',
    body: field('Adresse', input, 'Leer lassen, um den Link zu entfernen.'),
    ok: 'Übernehmen',
    onOk: () => input.value,
  });
  // Cancelled, or the editor was drawn anew while the dialog was open.
  if (!result || !editor.isConnected) return;

  editor.focus();
  sel.removeAllRanges();
  sel.addRange(range);
  const href = normalizeUrl(result.value);
  if (!href) {
    if (link) {
      const whole = document.createRange();
      whole.selectNode(link);
      sel.removeAllRanges();
      sel.addRange(whole);
    }
    exec('unlink');
  } else if (link && caret) {
    link.setAttribute('href', href);
  } else if (caret) {
    // The address goes into an attribute and the typed value into text: both escaped.
    exec('insertHTML', `<a href="${escapeAttr(href)}">${escapeText(result.value.trim())}</a>`);
  } else {
    exec('createLink', href);
  }
  raiseInput(editor);
}

// ---------------------------------------------------------------------------------------------------------------
// Departments and users
// ---------------------------------------------------------------------------------------------------------------

// Membership is held on both sides (a department's memberIds, a user's departmentIds); the server keeps the two
// equal, and the page mends its own copy of the other side after a member change instead of reloading.
const idsOf = (list) => (Array.isArray(list) ? list : []);
const userLabel = (u) => u.displayName || u.username;
const isSelf = (u) => !!S.user && S.user.id === u.id;

// An id added at the end (never a second copy) or every copy of it removed.
function withId(list, id, on) {
  const ids = idsOf(list);
  if (!on) return ids.filter((x) => x !== id);
  return ids.includes(id) ? ids.slice() : ids.concat(id);
}

// The label of one entry of a department's share list, from the library as the page holds it.
function shareLabel(share, flat) {
  const pathOf = (folder) => flat.find((entry) => entry.folder === folder).path;
  if (share.type === 'folder') {
    const entry = flat.find((e) => e.folder.id === share.id);
    if (entry) return '\u{1F4C1} ' + entry.path + ' (ganzer Ordner)';
  } else {
    const loc = locateSnippet(lib().folders, share.id);
    if (loc) return '\u{1F4C4} ' + pathOf(loc.folder) + ' \u203a ' + loc.snippet.name;
  }
  return '(gelöscht)';
}

function adminDepartments() {
  const depts = S.A.departments;
  if (S.aSelDept !== null && !depts.some((d) => d.id === S.aSelDept)) S.aSelDept = null;
  if (S.aSelDept === null && depts.length) S.aSelDept = depts[0].id;
  const dept = depts.find((d) => d.id === S.aSelDept) || null;

  const listCol = h(
    'div',
    { class: 'acol narrow' },
    h('div', { class: 'acol-head' }, 'Abteilungen'),
    h('div', { class: 'toolbar' }, toolButton('+ Abteilung', null, () => addDept())),
    h(
      'div',
      { class: 'list' },
      depts.length
        ? depts.map((d) =>
            h(
              'div',
              {
                class: d === dept ? 'folder-row selected' : 'folder-row',
                onclick: () => {
                  S.aSelDept = d.id;
                  renderAdmin();
                },
              },
              h('span', { class: 'f-name' }, d.name),
              h('span', { class: 'muted small' }, idsOf(d.memberIds).length + ' \u{1F464}'),
            ),
          )
        : h('div', { class: 'empty small' }, 'Noch keine Abteilungen.'),
    ),
  );

  if (!dept) {
    return h(
      'div',
      { class: 'acols two' },
      listCol,
      h(
        'div',
        { class: 'acol' },
        h(
          'div',
          { class: 'empty small' },
          'Leg eine Abteilung an, z. B. „Vertrieb“ oder „Finance“. Danach fügst du Mitarbeiter hinzu und gibst Ordner oder einzelne Bausteine frei.',
        ),
      ),
    );
  }

  const users = S.A.users;
  const members = idsOf(dept.memberIds);
  const shares = sharesOf(dept);
  const flat = flatten(lib().folders);
  const detailCol = h(
    'div',
    { class: 'acol' },
    h('div', { class: 'acol-head' }, dept.name),
    h(
      'div',
      { class: 'toolbar' },
      toolButton('Umbenennen', null, () => renameDept(dept)),
      toolButton('Abteilung löschen', null, () => deleteDept(dept), false, 'danger'),
    ),
    h('div', { class: 'section-title' }, 'Mitglieder'),
    users.length
      ? h(
          'div',
          { class: 'checklist' },
          users.map((u) => {
            const box = h('input', {
              type: 'checkbox',
              checked: members.includes(u.id),
              onchange: () => setMember(dept, u.id, box.checked),
            });
            const name = h('span', null, userLabel(u), h('span', { class: 'muted small' }, ' (' + u.username + ')'));
            return checkLine(box, name);
          }),
        )
      : h('div', { class: 'muted small' }, 'Noch keine Mitarbeiter angelegt.'),
    h('div', { class: 'section-title' }, 'Freigegeben'),
    shares.length
      ? shares.map((share) =>
          h(
            'div',
            { class: 'share-row' },
            h('span', null, shareLabel(share, flat)),
            toolButton('\u2715', 'Freigabe entfernen', () => toggleShare(dept, share.type, share.id, false), false, 'icon'),
          ),
        )
      : h(
          'div',
          { class: 'muted small' },
          'Noch nichts freigegeben. Freigaben setzt du im Reiter „Bausteine & Freigaben“ beim jeweiligen Ordner oder Baustein.',
        ),
  );
  return h('div', { class: 'acols two' }, listCol, detailCol);
}

async function addDept() {
  const name = await askName('Neue Abteilung', '', 'Name der Abteilung');
  if (name === null) return;
  const answer = await adminRequest('POST', '/api/admin/departments', { name });
  if (!answer) return;
  S.aSelDept = answer.id;
  await loadAdmin();
}

async function renameDept(d) {
  const name = await askName('Abteilung umbenennen', d.name, 'Name');
  if (name === null) return;
  if (await adminRequest('PATCH', adminPath('departments', d.id), { name })) await loadAdmin();
}

async function deleteDept(d) {
  const ok = await confirmDelete(
    'Abteilung löschen?',
    `„${d.name}“ wird gelöscht. Die Mitglieder verlieren den Zugriff auf alles, was nur über diese Abteilung freigegeben war.`,
  );
  if (!ok || !(await adminRequest('DELETE', adminPath('departments', d.id)))) return;
  if (S.A) {
    S.A.departments = S.A.departments.filter((x) => x.id !== d.id);
    for (const u of S.A.users) u.departmentIds = withId(u.departmentIds, d.id, false);
  }
  S.aSelDept = null;
  await reloadAfterDelete();
  invoke('sync_now').catch(ignore);
}

// Queued behind the department's earlier share and member changes (see `inTurn`).
function setMember(d, userId, on) {
  return inTurn(d.id, () => changeMember(d, userId, on));
}

async function changeMember(d, userId, on) {
  // A reload meanwhile has replaced the records: work on the ones the page holds now.
  const dept = (S.A && S.A.departments.find((x) => x.id === d.id)) || d;
  const memberIds = withId(dept.memberIds, userId, on);
  if (await adminRequest('PATCH', adminPath('departments', dept.id), { memberIds })) {
    dept.memberIds = memberIds;
    const user = S.A && S.A.users.find((u) => u.id === userId);
    if (user) user.departmentIds = withId(user.departmentIds, dept.id, on);
  }
  // Also after a failure: the box shows the list as the page holds it again.
  renderAdmin();
}

// A block of department check boxes and the reader of the ticked ids, in department order.
function deptChecks(selected) {
  const depts = S.A.departments;
  if (!depts.length) return { el: h('div', { class: 'muted small' }, 'Noch keine Abteilungen angelegt.'), read: () => [] };
  const boxes = depts.map((d) => ({ id: d.id, box: h('input', { type: 'checkbox', checked: idsOf(selected).includes(d.id) }) }));
  return {
    el: h('div', { class: 'checklist' }, boxes.map(({ box }, i) => checkLine(box, depts[i].name))),
    read: () => boxes.filter(({ box }) => box.checked).map(({ id }) => id),
  };
}

const USERNAME_LETTERS = { ä: 'ae', ö: 'oe', ü: 'ue', Ä: 'Ae', Ö: 'Oe', Ü: 'Ue', ß: 'ss' };

// The user name suggested for a display name: runs of white space become ".", umlauts and ß are spelled out,
// every other character outside A-Z, a-z, 0-9, ".", "_" and "-" is dropped.
function usernameFrom(displayName) {
  return displayName
    .trim()
    .replace(/\s+/g, '.')
    .replace(/[^A-Za-z0-9._-]/g, (c) => USERNAME_LETTERS[c] || '');
}

// A visible password field with the button that fills it with a new start password.
function passwordRow(input, label) {
  return h(
    'div',
    { class: 'row' },
    input,
    h('button', { type: 'button', class: 'btn', onclick: () => (input.value = genPassword()) }, label),
  );
}

// Shows credentials once. "Kopieren & schließen" puts them on the pasteboard as plain text; `fallback` lets the
// web view's own clipboard step in when the program's copy fails.
async function credentialDialog(title, intro, lines, fallback) {
  const text = lines.join('\n');
  await modal({
    title,
    body: [intro ? h('p', null, intro) : null, h('pre', { class: 'creds' }, text)],
    ok: 'Kopieren & schließen',
    cancel: 'Schließen',
    onOk: async () => {
      try {
        await invoke('copy_html', { html: '', text, plain: true });
      } catch (e) {
        if (!fallback) return true;
        // Closing without a copy would lose the start password: without a second way the dialog stays open.
        if (!navigator.clipboard || typeof navigator.clipboard.writeText !== 'function') throw e;
        await navigator.clipboard.writeText(text);
      }
      return true;
    },
  });
}

async function addUser() {
  let derive = true;
  const username = h('input', {
    type: 'text',
    placeholder: 'z. B. Anna.Schmidt',
    autocapitalize: 'off',
    autocorrect: 'off',
    spellcheck: 'false',
    oninput: () => (derive = false),
  });
  const displayName = h('input', {
    type: 'text',
    placeholder: 'z. B. Anna Schmidt',
    oninput: () => {
      if (derive) username.value = usernameFrom(displayName.value);
    },
  });
  const password = h('input', { type: 'text', value: genPassword(), autocomplete: 'off', spellcheck: 'false' });
  const depts = deptChecks([]);
  const isAdmin = h('input', { type: 'checkbox' });

  const result = await modal({
    title: 'Neuer Mitarbeiter',
    ok: 'Anlegen',
    body: [
      field('Anzeigename', displayName),
      field('Benutzername', username, 'Damit meldet sich der Mitarbeiter an.'),
      field('Startpasswort', passwordRow(password, 'Neu'), 'Muss beim ersten Anmelden geändert werden.'),
      h('div', { class: 'section-title' }, 'Abteilungen'),
      depts.el,
      checkLine(isAdmin, 'Administrator (darf alles verwalten)'),
    ],
    onOk: async () => {
      const body = {
        username: username.value.trim(),
        displayName: displayName.value.trim(),
        password: password.value,
        isAdmin: isAdmin.checked,
      };
      const departmentIds = depts.read();
      const answer = await api('POST', '/api/admin/users', body);
      if (departmentIds.length) await api('PATCH', adminPath('users', answer.id), { departmentIds });
      return body;
    },
  });
  if (!result) return;
  const sent = result.value;
  await loadAdmin();
  await credentialDialog(
    'Mitarbeiter angelegt',
    'Gib dem Mitarbeiter diese Zugangsdaten (am besten persönlich oder telefonisch, nicht per unverschlüsselter Mail):',
    ['Server: ' + S.server, 'Benutzername: ' + sent.username, 'Startpasswort: ' + sent.password],
    true,
  );
}

async function editUser(u) {
  const self = isSelf(u);
  const displayName = h('input', { type: 'text', value: u.displayName || '' });
  const password = h('input', { type: 'text', placeholder: 'leer lassen = unverändert', autocomplete: 'off', spellcheck: 'false' });
  const depts = deptChecks(u.departmentIds);
  // One's own role and active flag are shown but stay as they are.
  const isAdmin = h('input', { type: 'checkbox', checked: u.isAdmin, disabled: self });
  const active = h('input', { type: 'checkbox', checked: u.active, disabled: self });

  const result = await modal({
    title: userLabel(u) + ' bearbeiten',
    ok: 'Speichern',
    body: [
      field('Anzeigename', displayName),
      field(
        'Neues Passwort',
        passwordRow(password, 'Erzeugen'),
        self
          ? 'Ändert dein eigenes Passwort.'
          : 'Der Mitarbeiter muss es beim nächsten Anmelden ändern. Er wird auf allen Geräten abgemeldet.',
      ),
      h('div', { class: 'section-title' }, 'Abteilungen'),
      depts.el,
      checkLine(isAdmin, 'Administrator'),
      checkLine(active, 'Aktiv (darf sich anmelden)'),
    ],
    onOk: async () => {
      const body = { displayName: displayName.value, departmentIds: depts.read() };
      if (!self) {
        body.isAdmin = isAdmin.checked;
        body.active = active.checked;
      }
      if (password.value) body.password = password.value;
      await api('PATCH', adminPath('users', u.id), body);
      return body;
    },
  });
  if (!result) return;
  const sent = result.value;
  // The status bar names the signed-in user.
  if (self && S.user) S.user.displayName = sent.displayName;
  await loadAdmin();
  invoke('sync_now').catch(ignore);
  if (sent.password !== undefined) {
    await credentialDialog('Passwort geändert', null, ['Benutzername: ' + u.username, 'Neues Passwort: ' + sent.password], false);
  }
}

async function deleteUser(u) {
  const ok = await confirmDelete(
    'Mitarbeiter löschen?',
    `${userLabel(u)} kann sich danach nicht mehr anmelden. Tipp: „Bearbeiten → Aktiv“ abwählen sperrt nur vorübergehend.`,
  );
  if (!ok || !(await adminRequest('DELETE', adminPath('users', u.id)))) return;
  if (S.A) {
    S.A.users = S.A.users.filter((x) => x.id !== u.id);
    for (const d of S.A.departments) d.memberIds = withId(d.memberIds, u.id, false);
  }
  await reloadAfterDelete();
}

// `lastLogin` is UTC without a zone ("2026-01-05 08:00:00"); shown in local time. A text that is no date stays
// as it came.
function lastLoginText(value) {
  if (!value) return 'noch nie';
  const text = String(value);
  const at = new Date(text.replace(' ', 'T') + 'Z');
  if (Number.isNaN(at.getTime())) return text;
  return at.toLocaleString('de-DE', { dateStyle: 'short', timeStyle: 'short' });
}

function roleText(u) {
  return (u.isAdmin ? 'Admin' : 'Mitarbeiter') + (u.active ? '' : ' \u00b7 deaktiviert') + (u.mustChangePassword ? ' \u00b7 Startpasswort' : '');
}

function adminUsers() {
  const names = new Map();
  for (const d of S.A.departments) if (!names.has(d.id)) names.set(d.id, d.name);
  const row = (u) => {
    const depts = idsOf(u.departmentIds).map((id) => names.get(id)).filter((name) => name);
    return h(
      'tr',
      { class: u.active ? null : 'inactive' },
      h('td', null, h('div', null, userLabel(u)), h('div', { class: 'muted small' }, u.username)),
      h('td', null, depts.length ? depts.join(', ') : h('span', { class: 'muted' }, '\u2013')),
      h('td', null, roleText(u)),
      h('td', { class: 'muted small' }, lastLoginText(u.lastLogin)),
      h(
        'td',
        { class: 'right' },
        h('button', { type: 'button', class: 'btn small', onclick: () => editUser(u) }, 'Bearbeiten'),
        isSelf(u) ? null : h('button', { type: 'button', class: 'btn small danger', onclick: () => deleteUser(u) }, 'Löschen'),
      ),
    );
  };
  return h(
    'div',
    { class: 'users' },
    h(
      'div',
      { class: 'toolbar' },
      h('button', { type: 'button', class: 'btn primary', onclick: () => addUser() }, '+ Mitarbeiter anlegen'),
    ),
    h(
      'table',
      { class: 'table' },
      h('thead', null, h('tr', null, ['Name', 'Abteilungen', 'Rolle', 'Zuletzt angemeldet', ''].map((t) => h('th', null, t)))),
      h('tbody', null, S.A.users.map(row)),
    ),
  );
}

// ---------------------------------------------------------------------------------------------------------------
// Import
// ---------------------------------------------------------------------------------------------------------------

// The former Mac application kept its whole library in one JSON file: folders with snippets and subfolders, each
// snippet as plain text and as Base64-encoded RTF. The import appends that tree, with new ids, to the library
// being edited and saves it at once; nobody sees the imported folders until they are shared.
const IMPORT_TITLE = 'Alte Bausteine übernehmen';

// A name or text in the file counts only when it is a text that is not empty, so that a value of another type
// never reaches the library (the server and every program refuse a library with such a name).
function oldText(value) {
  return typeof value === 'string' && value !== '' ? value : null;
}

// The RTF's text wins over the plain text unless it gives none; the html comes from the RTF, or else from the text.
function convertOldSnippet(s) {
  const id = uid();
  let html = '';
  let text = oldText(s.text) || '';
  const rtf = oldText(s.rtf);
  if (rtf !== null) {
    try {
      // atob is the forgiving Base64 decoding: white space and missing "=" are fine, and each byte comes out
      // as the character of the same number, as the RTF reader expects.
      const read = rtfToHtml(atob(rtf));
      html = sanitizeHtml(read.html);
      if (read.text) text = read.text;
    } catch (e) {
      // No Base64: the snippet keeps its plain text.
    }
  }
  if (!html) html = textToHtml(text);
  return { id, name: oldText(s.name) || 'Baustein', html, text };
}

// A folder entry that is null, or snippets or subfolders that are no list, make this throw: the import then
// stops before anything has changed.
function convertOldFolder(f) {
  const id = uid();
  const name = oldText(f.name) || 'Ordner';
  const snippets = (f.snippets || []).map(convertOldSnippet);
  const subfolders = (f.subfolders || []).map(convertOldFolder);
  return { id, name, snippets, subfolders };
}

// A hidden file chooser; resolves with the chosen file's text, or null when none was chosen or it could not be
// read. The chooser is opened at once, so a caller in a click handler keeps the click's permission to open it.
function pickFile() {
  return new Promise((resolve) => {
    const done = (text) => {
      input.remove();
      resolve(text);
    };
    const input = h('input', {
      type: 'file',
      accept: '.json,application/json',
      hidden: true,
      onchange: () => {
        const file = input.files && input.files[0];
        if (!file) done(null);
        else file.text().then(done, () => done(null));
      },
      oncancel: () => done(null),
    });
    document.body.append(input);
    input.click();
  });
}

// The key of the system's file dialog that opens a field for a typed path.
function goToPathKey() {
  return isMac() ? '⇧⌘G' : 'Strg+L';
}

// The file's text: from the program where the former application ran, else from a file the administrator
// chooses. Null when there is none.
async function oldLibraryText() {
  if (isMac()) {
    try {
      const text = await invoke('read_old_mac_library');
      if (typeof text === 'string' && text) return text;
    } catch (e) {
      // No file in its place: ask for it.
    }
  }
  let picked = null;
  const choice = await modal({
    title: IMPORT_TITLE,
    body: h(
      'p',
      null,
      `Wähle die Datei „bausteine.json“ der alten Mac-App aus. Sie liegt unter ~/Library/Application Support/Schnipselhort/ (im Dateidialog ${goToPathKey()} drücken und den Pfad einfügen).`,
    ),
    ok: 'Datei wählen …',
    onOk: () => {
      picked = pickFile();
      return true;
    },
  });
  return choice ? picked : null;
}

async function importOld() {
  const text = await oldLibraryText();
  if (!text) return;
  let old = null;
  try {
    old = JSON.parse(text);
  } catch (e) {
    // not JSON
  }
  if (!Array.isArray(old)) {
    toast('Die Datei konnte nicht gelesen werden.', 'error');
    return;
  }
  let folders;
  try {
    folders = old.map(convertOldFolder);
  } catch (e) {
    // An entry of the wrong kind: the import stops here, with the library as it was.
    return;
  }
  const { f, s } = countItems(folders);
  const confirmed = await modal({
    title: IMPORT_TITLE,
    body: h(
      'p',
      null,
      `Gefunden: ${f} Ordner und ${s} Bausteine. Sie werden zusätzlich zu den vorhandenen angelegt und sind zunächst für niemanden freigegeben.`,
    ),
    ok: 'Übernehmen',
  });
  // Signed out meanwhile: there is no library to add to.
  if (!confirmed || !S.A) return;
  const library = lib();
  for (const folder of folders) library.folders.push(folder);
  if (folders.length) S.aSelFolder = folders[0].id;
  S.aSelSnippet = null;
  changed();
  await flushSave();
  renderAdmin();
  // A failed save has its own report; a 409 has replaced the library with the server's, without the import.
  if (S.saveState === 'saved' && S.A && lib() === library) toast(`${s} Bausteine übernommen.`);
}

init();
