// Reader for the former application's RTF snippets: rtfToHtml turns a document into the snippet HTML subset
// (bold, italic, underline, links, line breaks) and plain text, in one pass over the text. Everything else the
// document holds (colours, sizes, paragraph settings, tables, pictures, document information) is passed over.
// The only name it leaves behind is rtfToHtml on the global object, so the page and node load it alike.
(function (global) {
  'use strict';

  // Windows-1252 for the bytes 0x80 to 0x9F; the five holes (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their number.
  const CP1252 = new Map([
    [0x80, '\u20ac'], [0x82, '\u201a'], [0x83, '\u0192'], [0x84, '\u201e'], [0x85, '\u2026'], [0x86, '\u2020'],
    [0x87, '\u2021'], [0x88, '\u02c6'], [0x89, '\u2030'], [0x8a, '\u0160'], [0x8b, '\u2039'], [0x8c, '\u0152'],
    [0x8e, '\u017d'], [0x91, '\u2018'], [0x92, '\u2019'], [0x93, '\u201c'], [0x94, '\u201d'], [0x95, '\u2022'],
    [0x96, '\u2013'], [0x97, '\u2014'], [0x98, '\u02dc'], [0x99, '\u2122'], [0x9a, '\u0161'], [0x9b, '\u203a'],
    [0x9c, '\u0153'], [0x9e, '\u017e'], [0x9f, '\u0178'],
  ]);

  // A control word or an optional destination is recognised within this many characters from its backslash.
  const LOOK = 40;

  const OPTIONAL_FLDINST = /^\\\*[\t\n\v\f\r ]*\\fldinst(?![A-Za-z])/;
  const LINK_SCHEME = /^(https?|mailto|tel):/i;
  const BOLD_FONT = /bold|black|heavy|semibold/i;
  const ITALIC_FONT = /italic|oblique/i;

  // The html repeats a link's address for every differently formatted run of its text. A document made to
  // repeat a long address many times would make that quadratic in its size; beyond this many address
  // characters in all, further runs keep their text without the link.
  const HREF_BUDGET = 1 << 24;

  // The formatting and reading state of one group. The copy for an inner group shares the field record, so an
  // instruction collected in one inner group is seen by its sibling.
  function GroupState(from) {
    this.b = from ? from.b : false;
    this.i = from ? from.i : false;
    this.u = from ? from.u : false;
    this.fb = from ? from.fb : false; // bold because the current font's name says so
    this.fi = from ? from.fi : false; // italic because the current font's name says so
    this.skip = from ? from.skip : false;
    this.uc = from ? from.uc : 1;
    this.link = from ? from.link : null;
    this.field = from ? from.field : null;
    this.fldinst = from ? from.fldinst : null;
    this.fontTable = from ? from.fontTable : false;
  }

  const emitting = (ch) => (r) => r.emit(ch);
  const skipping = (r) => {
    r.own().skip = true;
  };
  const underline = (r, on) => {
    r.own().u = on;
  };

  // What each known control word does; `on` is false only for an explicit parameter 0. Every other word is
  // passed over with its parameter.
  const WORDS = new Map([
    ['b', (r, on) => { r.own().b = on; }],
    ['i', (r, on) => { r.own().i = on; }],
    ['ul', underline],
    ['uld', underline],
    ['uldb', underline],
    ['ulw', underline],
    ['ulth', underline],
    ['ulnone', (r) => underline(r, false)],
    ['plain', (r) => {
      const st = r.own();
      st.b = st.i = st.u = st.fb = st.fi = false;
    }],
    ['par', emitting('\n')],
    ['line', emitting('\n')],
    ['sect', emitting('\n')],
    ['page', emitting('\n')],
    ['tab', emitting('\t')],
    ['emdash', emitting('\u2014')],
    ['endash', emitting('\u2013')],
    ['bullet', emitting('\u2022')],
    ['lquote', emitting('\u2018')],
    ['rquote', emitting('\u2019')],
    ['ldblquote', emitting('\u201c')],
    ['rdblquote', emitting('\u201d')],
    ['uc', (r, on, param) => { r.own().uc = param === null ? 1 : param; }],
    ['u', (r, on, param) => r.unicode(param === null ? 0 : param)],
    ['f', (r, on, param) => r.font(param === null ? 0 : param)],
    ['fonttbl', (r) => { r.own().fontTable = true; }],
    ['field', (r) => { r.own().field = { instruction: null }; }],
    ['fldinst', (r) => {
      const field = r.st.field;
      if (!field) {
        skipping(r);
        return;
      }
      field.instruction = newInstruction();
      r.own().fldinst = field.instruction;
    }],
    ['fldrslt', (r) => {
      const st = r.own();
      st.fldinst = null;
      st.link = resultLink(st.field && st.field.instruction);
    }],
    // Destinations whose content is no visible text (the font table's own rule above comes first).
    ...['colortbl', 'expandedcolortbl', 'stylesheet', 'info', 'pict', 'header', 'footer', 'listtable',
      'listoverridetable', 'generator', 'themedata', 'datastore', 'latentstyles', 'rsidtbl'].map((name) => [name, skipping]),
  ]);

  // The address of a field: the text in double quotes after "HYPERLINK" and white space; failing that, the
  // word after "HYPERLINK" and white space; otherwise none (a page number, for example).
  const QUOTED_LINK = /HYPERLINK\s+"([^"]+)"/i;
  const BARE_LINK = /HYPERLINK\s+(\S+)/i;

  function linkOf(instruction) {
    const m = QUOTED_LINK.exec(instruction) || BARE_LINK.exec(instruction);
    return m ? m[1] : null;
  }

  // A field's instruction is read for its address once, at the field's first result; an instruction that
  // would go on growing between results is thus never searched again and again.
  function newInstruction() {
    return { text: '', link: undefined };
  }

  function resultLink(ins) {
    if (!ins) return null;
    if (ins.link === undefined) {
      ins.link = linkOf(ins.text);
      ins.text = '';
    }
    return ins.link;
  }

  const isLetter = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);

  // The white space that a hexadecimal number may start with: tab, line feed, vertical tab, form feed,
  // carriage return, space and no-break space.
  const HEX_SPACE = new Set([9, 10, 11, 12, 13, 32, 0xa0]);

  function hexDigit(c) {
    if (c >= 48 && c <= 57) return c - 48;
    if (c >= 65 && c <= 70) return c - 55;
    if (c >= 97 && c <= 102) return c - 87;
    return -1;
  }

  // The value of the hexadecimal digits among the two characters at `at`, after leading white space; -1
  // without a digit. A single digit followed by another character counts alone.
  function hexByte(s, at) {
    const end = Math.min(s.length, at + 2);
    let k = at;
    while (k < end && HEX_SPACE.has(s.charCodeAt(k))) k++;
    let value = -1;
    for (; k < end; k++) {
      const d = hexDigit(s.charCodeAt(k));
      if (d < 0) break;
      value = (value < 0 ? 0 : value * 16) + d;
    }
    return value;
  }

  function escapeHtml(s) {
    return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }

  // A run's text in html: escaped, a tab as four no-break spaces, a line feed as a line break.
  function runHtml(t) {
    if (!/[&<>"\t\n]/.test(t)) return t;
    return escapeHtml(t).replace(/\t/g, '&nbsp;&nbsp;&nbsp;&nbsp;').replace(/\n/g, '<br>');
  }

  // One reading: the state of the current group, the saved states of the open groups, and what the whole
  // document has given so far.
  function Reader() {
    this.st = new GroupState(null);
    this.stack = [];
    this.ucSkip = 0; // characters still to drop after a Unicode character
    this.fonts = new Map(); // font number -> { fb, fi } from its name
    this.fontName = '';
    this.curFontIdx = null;
    this.runs = [];
  }

  // Opening a group saves the state as it is; the inner group copies it only when it first changes it.
  Reader.prototype.open = function () {
    this.stack.push(this.st);
  };

  Reader.prototype.own = function () {
    const stack = this.stack;
    if (stack.length && stack[stack.length - 1] === this.st) this.st = new GroupState(this.st);
    return this.st;
  };

  Reader.prototype.close = function () {
    const stack = this.stack;
    const outer = stack.length ? stack[stack.length - 1] : null;
    // Leaving the font table ends a name that has no ";".
    if (this.st.fontTable && !(outer && outer.fontTable) && this.curFontIdx !== null && this.fontName) {
      this.storeFont(this.fontName.endsWith(';') ? this.fontName.slice(0, -1) : this.fontName);
    }
    if (outer) this.st = stack.pop(); // an unmatched "}" keeps the current state
    this.ucSkip = 0;
  };

  Reader.prototype.storeFont = function (name) {
    this.fonts.set(this.curFontIdx, { fb: BOLD_FONT.test(name), fi: ITALIC_FONT.test(name) });
  };

  Reader.prototype.font = function (n) {
    if (this.st.fontTable) {
      this.curFontIdx = n;
      this.fontName = '';
      return;
    }
    const font = this.fonts.get(n);
    const st = this.own();
    st.fb = font ? font.fb : false;
    st.fi = font ? font.fi : false;
  };

  Reader.prototype.semicolonInFontTable = function () {
    if (this.curFontIdx !== null) this.storeFont(this.fontName);
    this.fontName = '';
  };

  Reader.prototype.unicode = function (value) {
    if (value < 0) value += 65536;
    // The character itself is never a fallback of an earlier one; its own fallbacks follow it.
    const pending = this.ucSkip;
    this.ucSkip = 0;
    this.emit(String.fromCharCode(value));
    this.ucSkip = pending + this.st.uc;
  };

  // Every character that reaches the document passes here; a chunk is a stretch read under one state.
  Reader.prototype.emit = function (chunk) {
    if (this.ucSkip > 0) {
      const dropped = Math.min(this.ucSkip, chunk.length);
      this.ucSkip -= dropped;
      if (dropped === chunk.length) return;
      chunk = chunk.slice(dropped);
    }
    const st = this.st;
    if (st.fontTable) {
      this.fontName += chunk;
    } else if (st.fldinst) {
      if (st.fldinst.link === undefined) st.fldinst.text += chunk;
    } else if (!st.skip) {
      const b = st.b || st.fb;
      const i = st.i || st.fi;
      const runs = this.runs;
      const last = runs[runs.length - 1];
      if (last && last.b === b && last.i === i && last.u === st.u && last.link === st.link) last.t += chunk;
      else runs.push({ t: chunk, b, i, u: st.u, link: st.link });
    }
  };

  // Reads what follows the backslash at `at`; returns the position after it (the end when nothing follows).
  Reader.prototype.backslash = function (rtf, at) {
    const n = rtf.length;
    const next = at + 1;
    if (next >= n) return n;
    const ch = rtf[next];
    const c = rtf.charCodeAt(next);
    if (isLetter(c)) return this.controlWord(rtf, at);
    if (ch === '\\' || ch === '{' || ch === '}') {
      this.emit(ch);
    } else if (ch === '\n' || ch === '\r') {
      this.emit('\n');
    } else if (ch === '~') {
      this.emit('\u00a0');
    } else if (ch === '_') {
      this.emit('-');
    } else if (ch === '*') {
      // Only the instruction of a field is read among the optional destinations.
      if (!OPTIONAL_FLDINST.test(rtf.slice(at, at + LOOK))) this.own().skip = true;
    } else if (ch === "'") {
      const value = hexByte(rtf, next + 1);
      if (value >= 0) this.emit(CP1252.get(value) || String.fromCharCode(value));
      return at + 4;
    }
    // "\-" and every other control symbol write nothing.
    return at + 2;
  };

  Reader.prototype.controlWord = function (rtf, at) {
    const limit = Math.min(rtf.length, at + LOOK);
    let k = at + 1;
    while (k < limit && isLetter(rtf.charCodeAt(k))) k++;
    const name = rtf.slice(at + 1, k);
    let param = null;
    let d = k < limit && rtf[k] === '-' ? k + 1 : k;
    const digits = d;
    while (d < limit && rtf.charCodeAt(d) >= 48 && rtf.charCodeAt(d) <= 57) d++;
    if (d > digits) {
      param = parseInt(rtf.slice(k, d), 10);
      k = d;
    }
    if (k < limit && rtf[k] === ' ') k++;
    const apply = WORDS.get(name);
    if (apply) apply(this, param !== 0, param);
    return k;
  };

  Reader.prototype.read = function (rtf) {
    const n = rtf.length;
    let pos = 0;
    while (pos < n) {
      const ch = rtf[pos];
      if (ch === '{') {
        this.open();
        pos++;
      } else if (ch === '}') {
        this.close();
        pos++;
      } else if (ch === '\\') {
        pos = this.backslash(rtf, pos);
      } else if (ch === '\n' || ch === '\r') {
        pos++;
      } else if (ch === ';' && this.st.fontTable) {
        this.semicolonInFontTable();
        pos++;
      } else {
        // Plain text up to the next character with a meaning of its own is read in one stretch.
        const fontTable = this.st.fontTable;
        let end = pos + 1;
        for (; end < n; end++) {
          const c = rtf[end];
          if (c === '\\' || c === '{' || c === '}' || c === '\n' || c === '\r' || (c === ';' && fontTable)) break;
        }
        this.emit(rtf.slice(pos, end));
        pos = end;
      }
    }
  };

  // The final paragraph marks leave no empty line behind, also when they are spread over several runs.
  function trimFinalLineFeeds(runs) {
    while (runs.length) {
      const last = runs[runs.length - 1];
      let end = last.t.length;
      while (end > 0 && last.t[end - 1] === '\n') end--;
      if (end === last.t.length) return;
      if (end === 0) runs.pop();
      else last.t = last.t.slice(0, end);
    }
  }

  function rtfToHtml(rtf) {
    if (typeof rtf !== 'string') throw new TypeError('rtfToHtml expects a text');
    const reader = new Reader();
    reader.read(rtf);
    const runs = reader.runs;
    trimFinalLineFeeds(runs);

    const text = [];
    const html = [];
    let hrefLeft = HREF_BUDGET;
    let lastLink = null;
    let lastHref = '';
    for (const run of runs) {
      text.push(run.t);
      let link = run.link !== null && LINK_SCHEME.test(run.link) ? run.link : null;
      if (link !== null && link.length > hrefLeft) link = null;
      if (link !== null) {
        hrefLeft -= link.length;
        if (link !== lastLink) {
          lastLink = link;
          lastHref = escapeHtml(link);
        }
        html.push('<a href="', lastHref, '">');
      }
      if (run.b) html.push('<b>');
      if (run.i) html.push('<i>');
      if (run.u) html.push('<u>');
      html.push(runHtml(run.t));
      if (run.u) html.push('</u>');
      if (run.i) html.push('</i>');
      if (run.b) html.push('</b>');
      if (link !== null) html.push('</a>');
    }
    return { html: html.join(''), text: text.join('') };
  }

  global.rtfToHtml = rtfToHtml;
})(globalThis);
