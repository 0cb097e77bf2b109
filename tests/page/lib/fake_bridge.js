// The native side as the page sees it: the fourteen commands and the five events, answered the way the
// program answers them. Installed into the page before its scripts run; `cfg` is plain JSON.
'use strict';

function installFakeBridge(cfg) {
  const st = Object.assign(
    {
      server: 'https://server.invalid',
      token: null,
      pinned: false,
      status: '',
      version: '',
      folders: [],
      platform: 'macos',
      autostart: false,
    },
    cfg.state || {},
  );
  const fail = Object.assign({}, cfg.fail || {}); // command -> error text it rejects with
  const calls = [];
  const listeners = {};

  // Events reach the page later, on their own turn, as the program's do.
  function emit(name, payload) {
    setTimeout(() => {
      for (const cb of listeners[name] || []) cb({ event: name, payload });
    }, 0);
  }

  const commands = {
    get_state: () => ({
      server: st.server,
      token: st.token,
      pinned: st.pinned,
      status: st.status,
      version: st.version,
      folders: st.folders,
      platform: st.platform,
    }),
    set_session: (a) => {
      const server = String(a.server).trim().replace(/\/+$/, '');
      st.server = String(a.server).trim() === '' ? 'https://server.invalid' : server;
      st.token = a.token === undefined ? null : a.token;
      st.version = '';
      st.status = '';
      if (st.token === null) {
        st.folders = [];
        emit('library', []);
      }
      return null;
    },
    sync_now: () => null,
    show_main_window: () => null,
    hide_main: () => null,
    set_pinned: (a) => {
      st.pinned = a.on;
      emit('pinned', a.on);
      return null;
    },
    insert_html: () => null,
    copy_html: () => null,
    get_autostart: () => st.autostart,
    set_autostart: (a) => {
      st.autostart = a.on;
      return null;
    },
    // The former application's file: `state.oldLibrary` when a test puts a text there, else no file.
    read_old_mac_library: () => {
      if (typeof st.oldLibrary === 'string') return st.oldLibrary;
      throw 'Keine Bausteine der alten Mac-App auf diesem Computer gefunden.';
    },
    quit_app: () => null,
    // Whether the page holds a change the server does not have; the program asks before quitting while it does.
    set_unsaved: (a) => {
      st.unsaved = a.on === true;
      return null;
    },
    open_accessibility_settings: () => null,
  };

  window.nativeBridge = {
    core: {
      invoke(cmd, args) {
        calls.push(args === undefined ? { cmd } : { cmd, args: JSON.parse(JSON.stringify(args)) });
        if (fail[cmd] !== undefined) return Promise.reject(fail[cmd]);
        const handler = commands[cmd];
        if (!handler) return Promise.reject(`Command ${cmd} not found`);
        try {
          return Promise.resolve(handler(args || {}));
        } catch (e) {
          return Promise.reject(e);
        }
      },
    },
    event: {
      listen(name, cb) {
        (listeners[name] = listeners[name] || []).push(cb);
        return Promise.resolve(() => {});
      },
    },
  };
  window.__fake = { calls, emit, state: st, fail };
}

module.exports = { installFakeBridge };
