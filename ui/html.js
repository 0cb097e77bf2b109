// The snippet HTML subset: bold, italic, underline, links, blocks, line breaks and lists, nothing else.
// Everything a snippet's html ever holds passes sanitizeHtml; the pasteboard writer relies on that form.
(function () {
  'use strict';

  // Elements that open a block of their own (lists and list items keep their element, the rest become div).
  const BLOCK = new Set(['P', 'DIV', 'LI', 'UL', 'OL', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BLOCKQUOTE', 'TR',
    'TABLE', 'SECTION', 'ARTICLE']);
  // The cleaning also writes as a block, like a paragraph, every other element that a browser shows as a block of
  // its own, so that the words on either side of it stay apart. A rule between two texts becomes an empty block.
  const CLEANED_BLOCK = new Set([...BLOCK, 'HR', 'DL', 'DT', 'DD', 'HEADER', 'FOOTER', 'NAV', 'ASIDE', 'MAIN',
    'FIGURE', 'FIGCAPTION', 'ADDRESS', 'PRE', 'CENTER', 'DETAILS', 'SUMMARY', 'FIELDSET', 'LEGEND', 'CAPTION']);
  // The cells of a table row stand in the row's block, one after the other: see `clean`.
  const CELL = new Set(['TD', 'TH']);
  // Elements removed with everything inside them: code, metadata, embedded media and form controls.
  const DROP = new Set(['SCRIPT', 'STYLE', 'HEAD', 'META', 'TITLE', 'LINK', 'OBJECT', 'IFRAME', 'IMG', 'SVG',
    'VIDEO', 'AUDIO', 'CANVAS', 'TEMPLATE', 'NOSCRIPT', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'XML']);

  // What a style attribute says about the formatting, read declaration by declaration: a pattern that may run
  // on to the next ";" looks at one declaration only, so a style made of thousands of "text-decoration" without
  // a ";" is read once, not once from every one of them to the end.
  const BOLD_ON = /font-weight\s*:\s*(bold|[6-9]00)/;
  const BOLD_OFF = /font-weight\s*:\s*(normal|[1-4]00)/;
  const ITALIC_ON = /font-style\s*:\s*italic/;
  const HEADING = /^H[1-6]$/;
  // Blocks that keep their own element.
  const LIST_TAGS = new Set(['UL', 'OL', 'LI']);

  function styleFormatting(style) {
    const found = { boldOn: false, boldOff: false, italic: false, underline: false };
    if (!style) return found;
    for (const declaration of style.split(';')) {
      // The patterns run only where their property's name stands.
      if (declaration.includes('font-weight')) {
        if (BOLD_ON.test(declaration)) found.boldOn = true;
        if (BOLD_OFF.test(declaration)) found.boldOff = true;
      }
      if (!found.italic && declaration.includes('font-style')) found.italic = ITALIC_ON.test(declaration);
      if (!found.underline) {
        const at = declaration.indexOf('text-decoration');
        found.underline = at >= 0 && declaration.indexOf('underline', at + 'text-decoration'.length) >= 0;
      }
    }
    return found;
  }

  function escapeText(s) {
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  // An attribute as the parser's serialisation writes it, so that the markup reads back as itself: the
  // no-break space too is written as its entity. A carriage return is left out: the parser reads it back as a line
  // feed, and its reference the serialisation writes as a raw carriage return again; an address means the same
  // without it, since addresses drop tabs and line breaks. A NUL, which the parser reads as U+FFFD, goes too.
  function escapeAttr(s) {
    return escapeText(s).replace(/"/g, '&quot;').replace(/\u00a0/g, '&nbsp;').replace(/[\r\0]/g, '');
  }

  // Only addresses that open a web page, a mail or a call; scripts, data and relative addresses never.
  function safeHref(href) {
    if (!href) return null;
    const v = href.trim();
    return /^(https?|mailto|tel):/i.test(v) ? v : null;
  }

  // A form's controls named like DOM properties ("nodeName", "childNodes", "getAttribute", ...) shadow those
  // properties on the form element, in pasted web pages and server data alike. Every node is therefore read
  // through the prototypes' own getters and methods, never through its own properties.
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const nodeTypeOf = getter(Node.prototype, 'nodeType');
  const nodeNameOf = getter(Node.prototype, 'nodeName');
  const childrenOf = getter(Node.prototype, 'childNodes');
  const firstChildOf = getter(Node.prototype, 'firstChild');
  const nextSiblingOf = getter(Node.prototype, 'nextSibling');
  const textOf = getter(CharacterData.prototype, 'data');
  const elementGetAttribute = Element.prototype.getAttribute;
  const attributeOf = (el, name) => elementGetAttribute.call(el, name);

  // A detached document: nothing in it runs or loads.
  function parseBody(input) {
    const doc = new DOMParser().parseFromString('<body>' + (input || '') + '</body>', 'text/html');
    return doc.body;
  }

  // The parser copies an open link into every block that follows it, and the copy carries the whole address:
  // a few kilobytes of input could give megabytes of links. So an address is written as a link no more often
  // than a link to it stands in the input; copies beyond that keep their text without the link.
  //
  // The links that stand in the input are the start tags of links as the parser's tokeniser reads the markup:
  // text, comments, other attributes' values and the content of script, style and the like hold no tag, so
  // nothing they say about an href takes a real link's count. Where this reads a tag that the parser does not
  // (an element the parser ignores, the content of an unclosed script), an address may be written once more, and
  // that count was paid for in the input too.
  const SPACES = /[\t\n\f\r ]*/y;
  const TAG_NAME = /[^\t\n\f\r />]*/y;
  const ATTRIBUTE_NAME = /[^\t\n\f\r />=]*/y;
  const UNQUOTED_VALUE = /[^\t\n\f\r >]*/y;
  const LETTER = /[a-z]/i;
  const COMMENT_END = /--!?>/g;
  const TAG_END = />/g;
  // Elements whose content the tokeniser reads as text up to their end tag. A detached document runs no script,
  // so noscript is none of them. Where the end tag is missing, the markup after the start tag is read as markup:
  // the parser finds no link there, so that can only count one more.
  const TEXT_CONTENT = new Map(['script', 'style', 'xmp', 'iframe', 'noembed', 'noframes', 'textarea', 'title']
    .map((name) => [name, new RegExp('</' + name + '[\\t\\n\\f\\r />]', 'gi')]));
  // What the parser changes in a value as it reads it: references, carriage returns, NUL.
  const READ_CHANGES = /[&\r\0]/;

  // Calls `found(quote, value)` with the first href of every link's start tag in the markup, its value as written
  // and the quote it stood in ("" for none). A tag that the end of the markup cuts off is no tag.
  function linkTags(markup, found) {
    // Where the run that a pattern takes from `at` ends: each takes any number of characters, none too.
    const over = (pattern, at) => {
      pattern.lastIndex = at;
      pattern.test(markup);
      return pattern.lastIndex;
    };
    const after = (pattern, at) => {
      pattern.lastIndex = at;
      return pattern.exec(markup) ? pattern.lastIndex : markup.length;
    };
    // Each search reads on only over markup that it then leaves behind, but for the end tag of an element whose
    // content is text: one missing once is missing further on too, and is not looked for again.
    const unclosed = new Set();
    let k = 0;
    while (k < markup.length) {
      const open = markup.indexOf('<', k);
      if (open < 0) return;
      k = open + 1;
      const c = markup[k];
      if (c === '!') {
        if (markup.startsWith('--', k + 1)) {
          // A comment: "<!-->" and "<!--->" end at once, any other at the first "-->" or "--!>".
          const body = k + 3;
          if (markup.startsWith('>', body)) k = body + 1;
          else if (markup.startsWith('->', body)) k = body + 2;
          else k = after(COMMENT_END, body);
        } else {
          k = after(TAG_END, k); // a document type or a bogus comment
        }
        continue;
      }
      if (c === '?' || (c === '/' && markup[k + 1] !== undefined && markup[k + 1] !== '>' && !LETTER.test(markup[k + 1]))) {
        k = after(TAG_END, k); // a bogus comment
        continue;
      }
      const end = c === '/';
      if (end) k++;
      if (markup[k] === undefined || !LETTER.test(markup[k])) continue; // text, or "</>", which is nothing
      const nameAt = k;
      k = over(TAG_NAME, k);
      const nameEnd = k;
      let href = null;
      for (;;) {
        k = over(SPACES, k);
        const d = markup[k];
        if (d === undefined) return;
        if (d === '>' || d === '/') {
          k++;
          if (d === '>') break;
          continue;
        }
        // The name's first character may be anything but what ends a name before it, "=" too.
        const attributeAt = k;
        k = over(ATTRIBUTE_NAME, k + 1);
        const isHref = href === null && k - attributeAt === 4 && /^href$/i.test(markup.slice(attributeAt, k));
        k = over(SPACES, k);
        let quote = '';
        let value = '';
        if (markup[k] === '=') {
          k = over(SPACES, k + 1);
          const q = markup[k];
          if (q === '"' || q === "'") {
            const close = markup.indexOf(q, k + 1);
            if (close < 0) return;
            quote = q;
            value = markup.slice(k + 1, close);
            k = close + 1;
          } else if (q !== '>') {
            const valueAt = k;
            k = over(UNQUOTED_VALUE, k);
            value = markup.slice(valueAt, k);
          }
        }
        // A repeated attribute is dropped: the first href counts.
        if (isHref) href = [quote, value];
      }
      if (end) continue;
      if (nameEnd - nameAt === 1) {
        if (href && (markup[nameAt] === 'a' || markup[nameAt] === 'A')) found(href[0], href[1]);
        continue;
      }
      const name = markup.slice(nameAt, nameEnd).toLowerCase();
      const closing = TEXT_CONTENT.get(name);
      if (closing && !unclosed.has(name)) {
        closing.lastIndex = k;
        const m = closing.exec(markup);
        if (m) k = m.index;
        else unclosed.add(name);
      }
    }
  }

  // How often each address stands in the input as a link's, by the value the parser gives the attribute.
  function addressCounts(input) {
    const counts = new Map();
    const count = (value, n) => counts.set(value, (counts.get(value) || 0) + n);
    // Values the parser changes are read by the parser itself, all in one document, each in the quotes it stood in.
    const toRead = new Map();
    // The markup as the parser reads it, with the end of the body that closes a tag left open at the end.
    linkTags((input || '') + '</body>', (quote, raw) => {
      if (!READ_CHANGES.test(raw)) count(raw, 1);
      else toRead.set(quote + raw + quote, (toRead.get(quote + raw + quote) || 0) + 1);
    });
    if (toRead.size) {
      const written = [...toRead.keys()];
      let node = firstChildOf.call(parseBody(written.map((v) => '<br h=' + v + '>').join('')));
      for (const v of written) {
        count(attributeOf(node, 'h'), toRead.get(v));
        node = nextSiblingOf.call(node);
      }
    }
    return counts;
  }

  // The parser nests at most 510 elements inside the body (WebKitGTK's; Chromium's one more); a further element
  // becomes a sibling of the deepest one instead. The cleaning never writes deeper than that: a block, list or
  // list item is written as an element of its own only while it leaves room below it for a link and the three
  // formatting elements around a piece of text; deeper ones give their content alone. Otherwise the cleaned
  // markup would read back differently (a formatting element lost) at depths the parser still builds from the
  // input.
  const DEEPEST = 510;
  const INLINE_ROOM = 4;

  // One cleaning of a parsed body; `pass.unsettled` tells whether it wrote a nesting the parser reads otherwise.
  // `addresses` says how often each address stands in the markup that was parsed (`addressCounts`).
  //
  // The tree is walked with a stack of its own: the parser nests far deeper than its limit where it moves
  // elements to mend misnested markup (links alternating with blocks give one level each), deeper than the
  // script's own call stack. Each open element on the stack holds the state its children are cleaned in: the
  // formatting around their text (b, i, u), whether a link is written around them (link), whether the nearest
  // list or list item around them is a list item (item) and how many elements the output has open around them
  // (depth). An element that writes tags of its own reserves a place in the output for its opening tag; when it
  // closes, the tag goes there, or the place is given up when the element writes nothing.
  //
  // Table cells give their content alone, in the block of their row; a cell that follows one ending in text
  // reserves a place for a space before it, which its first text takes up unless that text opens with a blank of
  // its own; a line break or a block in between gives it up. A row frame remembers whether its last cell ended in
  // text (`cellEndsText`), so the place stands only after text of the same row, inside every element around it.
  function clean(body, pass, addresses) {
    const out = [];
    // Whether the output ends in text whose last character is no blank, and the place reserved for a space
    // between two cells of a row, -1 for none.
    let textEnds = false;
    let gap = -1;
    // Each distinct style and address is read once, however many copies of its element the parser made.
    const styles = new Map();
    const links = new Map();
    const linkOf = (value) => {
      let link = links.get(value);
      if (link === undefined) {
        const href = safeHref(value);
        // Every link the parser built stands in the input at least once, whatever the count above missed.
        link = href ? { open: '<a href="' + escapeAttr(href) + '">', left: Math.max(1, addresses.get(value) || 0) } : null;
        links.set(value, link);
      }
      return link;
    };
    const formattingOf = (value) => {
      let found = styles.get(value);
      if (found === undefined) {
        found = styleFormatting(value.toLowerCase());
        styles.set(value, found);
      }
      return found;
    };

    const stack = [{ next: firstChildOf.call(body), b: false, i: false, u: false, link: false, item: false, depth: 0 }];
    while (stack.length) {
      const parent = stack[stack.length - 1];
      const node = parent.next;
      if (!node) {
        stack.pop();
        if (parent.at !== undefined) closeElement(parent);
        if (parent.start !== undefined) stack[stack.length - 1].cellEndsText = textEnds && out.length > parent.start;
        continue;
      }
      parent.next = nextSiblingOf.call(node);

      const type = nodeTypeOf.call(node);
      if (type === Node.TEXT_NODE) {
        const text = escapeText(textOf.call(node).replace(/\u00a0/g, ' ').replace(/[\r\n]+/g, ' '));
        if (!text) continue;
        let piece = text;
        if (parent.u) piece = '<u>' + piece + '</u>';
        if (parent.i) piece = '<i>' + piece + '</i>';
        if (parent.b) piece = '<b>' + piece + '</b>';
        if (gap >= 0 && !/^[ \t]/.test(text)) out[gap] = ' ';
        gap = -1;
        out.push(piece);
        textEnds = !/[ \t]$/.test(text);
        continue;
      }
      if (type !== Node.ELEMENT_NODE) continue;
      const name = nodeNameOf.call(node);
      if (DROP.has(name.toUpperCase())) continue;
      if (name === 'BR') {
        out.push('<br>');
        textEnds = false;
        gap = -1;
        continue;
      }

      const style = formattingOf(attributeOf(node, 'style') || '');
      const strong = name === 'B' || name === 'STRONG';
      const own = { next: firstChildOf.call(node), b: parent.b, i: parent.i, u: parent.u, link: parent.link,
        item: parent.item, depth: parent.depth };
      if (strong || style.boldOn) own.b = true;
      if (!strong && style.boldOff) own.b = false;
      if (name === 'I' || name === 'EM' || style.italic) own.i = true;
      if (name === 'U' || style.underline) own.u = true;
      if (HEADING.test(name)) own.b = true;

      // A link inside a link, and a list item whose nearest list or list item is a list item, are nestings that
      // the parser builds only inside the elements that this cleaning leaves out (marquee, table cells, object,
      // ...); written as they stand, the parser would read them differently. The pass notes them.
      let link = name === 'A' ? linkOf(attributeOf(node, 'href')) : null;
      // The second cleaning writes no link inside a link: the parser nests links itself where closing the outer
      // one takes more steps than it allows (many blocks and links in between), and would do so again.
      if (link && parent.link && pass.settling) link = null;
      if (link && link.left === 0) link = null;
      if (link) {
        if (parent.link) pass.unsettled = true;
        link.left--;
        own.link = true;
        own.depth++;
        own.writes = link;
      }
      const block = CLEANED_BLOCK.has(name) && parent.depth + 1 + INLINE_ROOM <= DEEPEST;
      if (block) {
        own.depth++;
        own.writes = name;
        textEnds = false;
        gap = -1;
      }
      if (CELL.has(name)) {
        if (parent.cellEndsText && textEnds) {
          gap = out.length;
          out.push('');
        }
        own.start = out.length;
      }
      if (name === 'LI' && block) {
        if (parent.item) pass.unsettled = true;
        own.item = true;
      } else if ((name === 'UL' || name === 'OL') && block) {
        own.item = false;
      }
      if (own.writes) {
        own.at = out.length;
        out.push('');
      }
      stack.push(own);
    }

    // What an element writes (`writes`: its link, or its block's name) around its content: a link, or none (and
    // its address not used up) when the content is empty; UL, OL and LI keep their element, also when empty; any
    // other block becomes a div, holding a single <br> when empty.
    function closeElement(el) {
      const empty = out.length === el.at + 1;
      if (typeof el.writes === 'string') {
        const tag = LIST_TAGS.has(el.writes) ? el.writes.toLowerCase() : 'div';
        out[el.at] = '<' + tag + '>';
        out.push(tag === 'div' && empty ? '<br></div>' : '</' + tag + '>');
        textEnds = false;
        gap = -1;
      } else if (empty) {
        out.pop();
        el.writes.left++;
      } else {
        out[el.at] = el.writes.open;
        out.push('</a>');
      }
    }

    // Every piece of text is wrapped b > i > u, so joining equal neighbours tag by tag keeps the nesting.
    return out.join('').replace(/<\/b><b>/g, '').replace(/<\/i><i>/g, '').replace(/<\/u><u>/g, '');
  }

  // The result is always markup that the parser reads back as the very tree it describes, so cleaning it again,
  // or showing it in the editor and cleaning that, gives it back unchanged. When the first cleaning wrote a
  // nesting the parser reads otherwise, its result goes through the parser once more and is cleaned as what the
  // parser made of it: a link inside a link is closed before the inner one opens, a list item inside a list item
  // closes the outer one. Markup that the parser built itself holds no list item in a list item; it holds a link
  // in a link only where it gave up closing the outer one, and the second cleaning writes that without the inner
  // link. So the second cleaning settles it; it too writes each address no more often than its own input holds it.
  function sanitizeHtml(input) {
    const pass = { unsettled: false, settling: false };
    const out = clean(parseBody(input), pass, addressCounts(input));
    if (!pass.unsettled) return out;
    return clean(parseBody(out), { unsettled: false, settling: true }, addressCounts(out));
  }

  function textToHtml(text) {
    return escapeText(text || '').replace(/\r\n/g, '\n').replace(/\n/g, '<br>');
  }

  function htmlToText(html) {
    let out = '';
    // A list item's first line stands beside its bullet, also when the item's content begins with a block: a
    // block that opens right after the bullet starts no new line. Blanks between the bullet and such a block show
    // nothing and go; before anything else they are written as they stand.
    let afterBullet = false;
    let blanks = '';
    const write = (s) => {
      if (afterBullet) {
        out += blanks;
        blanks = '';
        afterBullet = false;
      }
      out += s;
    };
    const visit = (parent) => {
      for (const node of childrenOf.call(parent)) {
        const type = nodeTypeOf.call(node);
        if (type === Node.TEXT_NODE) {
          const text = textOf.call(node);
          if (afterBullet && /^[\t\n\f\r ]*$/.test(text)) blanks += text;
          else write(text);
        } else if (type === Node.ELEMENT_NODE) {
          const name = nodeNameOf.call(node);
          if (name === 'BR') {
            write('\n');
          } else if (BLOCK.has(name)) {
            if (afterBullet) blanks = '';
            else if (out && !out.endsWith('\n')) out += '\n';
            if (name === 'LI') {
              out += '\u2022 ';
              afterBullet = true;
            }
            visit(node);
            write('');
            if (!out.endsWith('\n')) out += '\n';
          } else {
            visit(node);
          }
        }
      }
    };
    visit(parseBody(html));
    return out.replace(/\u00a0/g, ' ').replace(/\n+$/, '');
  }

  window.sanitizeHtml = sanitizeHtml;
  window.textToHtml = textToHtml;
  window.htmlToText = htmlToText;
  window.escapeText = escapeText;
  window.escapeAttr = escapeAttr;
})();
