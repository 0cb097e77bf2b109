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
  // The font name is collected piece by piece and may be stored many times over (at every ";" and at every
  // "}" that leaves the font table). Its bold and italic words are therefore found as the pieces arrive: a
  // word that spans two pieces lies within this many characters of the earlier one's end plus the new one.
  const FONT_WORD_TAIL = 'semibold'.length - 1;

  // Control characters that no text shows: they are left out wherever they come from (a code-page escape, a
  // Unicode number, a raw byte). A tab and a line feed are text of their own.
  const CONTROL = /[\0-\x08\x0b-\x1f\x7f]/;
  const CONTROLS = /[\0-\x08\x0b-\x1f\x7f]/g;

  const emitting = (ch) => (r) => r.emit(ch);
  const skipping = (r) => {
    r.skip = true;
  };
  const underline = (r, on) => {
    r.u = on;
  };

  // What each known control word does; `on` is false only for an explicit parameter 0. Every other word is
  // passed over with its parameter.
  const WORDS = new Map([
    ['b', (r, on) => { r.b = on; }],
    ['i', (r, on) => { r.i = on; }],
    ['ul', underline],
    ['uld', underline],
    ['uldb', underline],
    ['ulw', underline],
    ['ulth', underline],
    ['ulnone', (r) => underline(r, false)],
    ['plain', (r) => {
      r.b = r.i = r.u = r.fb = r.fi = false;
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
    ['uc', (r, on, param) => { r.uc = param === null ? 1 : param; }],
    ['u', (r, on, param) => r.unicode(param === null ? 0 : param)],
    ['f', (r, on, param) => r.font(param === null ? 0 : param)],
    ['fonttbl', (r) => { r.fontTable = true; }],
    ['field', (r) => { r.field = { instruction: null }; }],
    ['fldinst', (r) => {
      if (!r.field) {
        r.skip = true;
        return;
      }
      r.field.instruction = newInstruction();
      r.fldinst = r.field.instruction;
    }],
    // A field inside a link's result that is no link itself (a page number, a broken address) stays inside it.
    ['fldrslt', (r) => {
      r.fldinst = null;
      r.link = resultLink(r.field && r.field.instruction) || r.link;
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
  // would go on growing between results is thus never searched again and again. `written` tells whether the
  // html has had a link element with the address.
  function newInstruction() {
    return { text: '', link: undefined, written: false };
  }

  // The instruction whose address a field's result links to, or none when it has no address or one in a scheme
  // that is not accepted. The group state holds the instruction itself, so that the html can tell which field a
  // run belongs to.
  function resultLink(ins) {
    if (!ins) return null;
    if (ins.link === undefined) {
      const link = linkOf(ins.text);
      ins.link = link !== null && LINK_SCHEME.test(link) ? link : null;
      ins.text = '';
    }
    return ins.link === null ? null : ins;
  }

  // Two runs belong to the same link when they have the same address, or no link both.
  const sameLink = (a, b) => a === b || (a !== null && b !== null && a.link === b.link);

  const BOLD = 1;
  const ITALIC = 2;
  const UNDERLINE = 4;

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

  // One reading: the state of the current group, the saved states of the open groups (one after the other in
  // one list, so that opening a group allocates nothing), and what the whole document has given so far. A
  // saved state shares the field record, so an instruction collected in one inner group is seen by its sibling.
  function Reader() {
    this.b = false; // bold
    this.i = false; // italic
    this.u = false; // underline
    this.fb = false; // bold because the current font's name says so
    this.fi = false; // italic because the current font's name says so
    this.skip = false; // the group's text is not visible
    this.uc = 1; // fallback characters after a Unicode character
    this.link = null; // the instruction whose address the field result being read links to
    this.field = null; // the field being read: { instruction }
    this.fldinst = null; // the instruction being collected
    this.fontTable = false;
    this.saved = [];

    this.ucSkip = 0; // characters still to drop after a Unicode character
    this.fonts = new Map(); // font number -> { fb, fi } from its name
    this.curFontIdx = null;
    // The name being collected, kept as what is needed of it: whether any of it has come, its last few
    // characters, and whether it names a bold or an italic face so far.
    this.emptyFontName();
    // The run being written: its text, formatting (bold 1, italic 2, underline 4) and link; no text before the
    // first character.
    this.runText = '';
    this.runFormat = 0;
    this.runLink = null;
    // Finished runs that the removal of the final paragraph marks may still shorten or remove: a run ending in a
    // line feed and the runs of line feeds alone after it. Every other finished run is written out at once.
    this.held = [];
    // What has been written out, and the instruction of the link element that is open in the html.
    this.html = '';
    this.text = '';
    this.recentHtml = '';
    this.recentText = '';
    this.recentRuns = 0;
    this.openLink = null;
  }

  // A saved state is one to five entries of `saved`, its switches last: uc comes before them only when it is not
  // 1, and link, field and fldinst only when one of them is set. Documents nest groups by the ten thousand and
  // rarely inside a field or under another uc, so most groups save one number.
  const SW_B = 1;
  const SW_I = 2;
  const SW_U = 4;
  const SW_FB = 8;
  const SW_FI = 16;
  const SW_SKIP = 32;
  const SW_FONT_TABLE = 64;
  const SW_HAS_UC = 128;
  const SW_HAS_FIELD = 256;

  Reader.prototype.open = function () {
    let switches = (this.b ? SW_B : 0) | (this.i ? SW_I : 0) | (this.u ? SW_U : 0) | (this.fb ? SW_FB : 0) |
      (this.fi ? SW_FI : 0) | (this.skip ? SW_SKIP : 0) | (this.fontTable ? SW_FONT_TABLE : 0);
    const saved = this.saved;
    if (this.link !== null || this.field !== null || this.fldinst !== null) {
      saved.push(this.link, this.field, this.fldinst);
      switches |= SW_HAS_FIELD;
    }
    if (this.uc !== 1) {
      saved.push(this.uc);
      switches |= SW_HAS_UC;
    }
    saved.push(switches);
  };

  Reader.prototype.close = function () {
    const saved = this.saved;
    const outerFontTable = saved.length > 0 && (saved[saved.length - 1] & SW_FONT_TABLE) !== 0;
    // Leaving the font table ends a name that has no ";" (a trailing ";" or white space, taken off the stored
    // name, hold none of the words that make a face bold or italic).
    if (this.fontTable && !outerFontTable && this.curFontIdx !== null && this.fontNameSeen) this.storeFont();
    // An unmatched "}" keeps the current state.
    if (saved.length > 0) {
      const switches = saved.pop();
      this.uc = switches & SW_HAS_UC ? saved.pop() : 1;
      if (switches & SW_HAS_FIELD) {
        this.fldinst = saved.pop();
        this.field = saved.pop();
        this.link = saved.pop();
      } else {
        this.fldinst = this.field = this.link = null;
      }
      this.b = (switches & SW_B) !== 0;
      this.i = (switches & SW_I) !== 0;
      this.u = (switches & SW_U) !== 0;
      this.fb = (switches & SW_FB) !== 0;
      this.fi = (switches & SW_FI) !== 0;
      this.skip = (switches & SW_SKIP) !== 0;
      this.fontTable = (switches & SW_FONT_TABLE) !== 0;
    }
    this.ucSkip = 0;
  };

  Reader.prototype.emptyFontName = function () {
    this.fontNameSeen = false;
    this.fontNameTail = '';
    this.fontNameBold = false;
    this.fontNameItalic = false;
  };

  Reader.prototype.addToFontName = function (chunk) {
    const s = this.fontNameTail + chunk;
    this.fontNameSeen = true;
    if (!this.fontNameBold && BOLD_FONT.test(s)) this.fontNameBold = true;
    if (!this.fontNameItalic && ITALIC_FONT.test(s)) this.fontNameItalic = true;
    this.fontNameTail = s.length > FONT_WORD_TAIL ? s.slice(-FONT_WORD_TAIL) : s;
  };

  Reader.prototype.storeFont = function () {
    this.fonts.set(this.curFontIdx, { fb: this.fontNameBold, fi: this.fontNameItalic });
  };

  Reader.prototype.font = function (n) {
    if (this.fontTable) {
      this.curFontIdx = n;
      this.emptyFontName();
      return;
    }
    const font = this.fonts.get(n);
    this.fb = font ? font.fb : false;
    this.fi = font ? font.fi : false;
  };

  Reader.prototype.semicolonInFontTable = function () {
    if (this.curFontIdx !== null) this.storeFont();
    this.emptyFontName();
  };

  Reader.prototype.unicode = function (value) {
    if (value < 0) value += 65536;
    // The character itself is never a fallback of an earlier one; its own fallbacks follow it.
    const pending = this.ucSkip;
    this.ucSkip = 0;
    this.emit(String.fromCharCode(value));
    this.ucSkip = pending + this.uc;
  };

  // Every character that reaches the document passes here; a chunk is a stretch read under one state. A
  // control character still counts as a fallback, and is then left out.
  Reader.prototype.emit = function (chunk) {
    if (this.ucSkip > 0) {
      const dropped = Math.min(this.ucSkip, chunk.length);
      this.ucSkip -= dropped;
      if (dropped === chunk.length) return;
      chunk = chunk.slice(dropped);
    }
    if (CONTROL.test(chunk)) {
      chunk = chunk.replace(CONTROLS, '');
      if (chunk === '') return;
    }
    if (this.fontTable) {
      this.addToFontName(chunk);
    } else if (this.fldinst) {
      if (this.fldinst.link === undefined) this.fldinst.text += chunk;
    } else if (!this.skip) {
      const format = (this.b || this.fb ? BOLD : 0) | (this.i || this.fi ? ITALIC : 0) | (this.u ? UNDERLINE : 0);
      if (this.runText !== '' && this.runFormat === format && sameLink(this.runLink, this.link)) {
        this.runText += chunk;
      } else {
        if (this.runText !== '') this.finishRun(this.runText, this.runFormat, this.runLink);
        this.runText = chunk;
        this.runFormat = format;
        this.runLink = this.link;
      }
    }
  };

  const LINE_FEEDS_ONLY = /^\n+$/;

  // A run with other text than line feeds puts every run before it out of reach of the final trimming.
  Reader.prototype.finishRun = function (t, f, link) {
    const endsInLineFeed = t.charCodeAt(t.length - 1) === 10;
    if (endsInLineFeed && LINE_FEEDS_ONLY.test(t)) {
      this.held.push({ t, f, link });
      return;
    }
    if (this.held.length) {
      for (const held of this.held) this.write(held.t, held.f, held.link);
      this.held.length = 0;
    }
    if (endsInLineFeed) this.held.push({ t, f, link });
    else this.write(t, f, link);
  };

  // The tags around a run's text for each formatting: b outside i outside u.
  const OPEN_TAGS = ['', '<b>', '<i>', '<b><i>', '<u>', '<b><u>', '<i><u>', '<b><i><u>'];
  const CLOSE_TAGS = ['', '</b>', '</i>', '</i></b>', '</u>', '</u></b>', '</u></i>', '</u></i></b>'];

  // Appends a run to both results. Runs of one link share one link element, their formatting inside it, as a
  // word processor writes it. A field's address is written at most once: a run of a field whose link element
  // has been closed already (another link or unlinked text came between) keeps its text without the link, as
  // the html's parser reads a link inside a link. So the html grows with the document, however many pieces a
  // long address is given.
  Reader.prototype.write = function (t, f, link) {
    let html = '';
    if (!sameLink(link, this.openLink)) {
      html = this.closeLink();
      if (link !== null && !link.written) {
        link.written = true;
        this.openLink = link;
        html += '<a href="' + escapeHtml(link.link) + '">';
      }
    }
    html += OPEN_TAGS[f] + runHtml(t) + CLOSE_TAGS[f];
    this.recentHtml += html;
    this.recentText += t;
    if (++this.recentRuns === RECENT_RUNS) this.settleRecent();
  };

  Reader.prototype.closeLink = function () {
    if (this.openLink === null) return '';
    this.openLink = null;
    return '</a>';
  };

  // The results grow by concatenation, which keeps every piece alive as a link of a chain until the end. For a
  // document of a few hundred thousand tiny runs that chain is most of the reading's memory and most of its
  // time in the garbage collector; reading the latest stretch once makes it one compact text.
  const RECENT_RUNS = 1024;

  Reader.prototype.settleRecent = function () {
    this.recentHtml.charCodeAt(0);
    this.recentText.charCodeAt(0);
    this.html += this.recentHtml;
    this.text += this.recentText;
    this.recentHtml = '';
    this.recentText = '';
    this.recentRuns = 0;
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
      if (!OPTIONAL_FLDINST.test(rtf.slice(at, at + LOOK))) this.skip = true;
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
    // Binary data (of a picture, as a rule) follows its word: that many bytes are passed over unread, whatever
    // braces and backslashes they hold.
    if (name === 'bin') return param > 0 ? Math.min(rtf.length, k + param) : k;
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
      } else if (ch === ';' && this.fontTable) {
        this.semicolonInFontTable();
        pos++;
      } else {
        // Plain text up to the next character with a meaning of its own is read in one stretch.
        const fontTable = this.fontTable;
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

  // After the last character: the final paragraph marks leave no empty line behind, also when they are spread
  // over several runs; then the held runs are written out.
  Reader.prototype.finish = function () {
    if (this.runText !== '') this.finishRun(this.runText, this.runFormat, this.runLink);
    const held = this.held;
    while (held.length) {
      const last = held[held.length - 1];
      let end = last.t.length;
      while (end > 0 && last.t[end - 1] === '\n') end--;
      if (end > 0) {
        last.t = last.t.slice(0, end);
        break;
      }
      held.pop();
    }
    for (const run of held) this.write(run.t, run.f, run.link);
    this.recentHtml += this.closeLink();
    this.settleRecent();
    return { html: this.html, text: this.text };
  };

  function rtfToHtml(rtf) {
    if (typeof rtf !== 'string') throw new TypeError('rtfToHtml expects a text');
    const reader = new Reader();
    reader.read(rtf);
    return reader.finish();
  }

  global.rtfToHtml = rtfToHtml;
})(globalThis);
