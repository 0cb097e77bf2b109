// The snippet HTML subset: bold, italic, underline, links, blocks, line breaks and lists, nothing else.
// Everything a snippet's html ever holds passes sanitizeHtml; the pasteboard writer relies on that form.
(function () {
  'use strict';

  // Elements that open a block of their own (lists and list items keep their element, the rest become div).
  const BLOCK = new Set(['P', 'DIV', 'LI', 'UL', 'OL', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BLOCKQUOTE', 'TR',
    'TABLE', 'SECTION', 'ARTICLE']);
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
  // than it stands in the input as an href attribute; copies beyond that keep their text without the link.
  // Counted on the markup: the attribute's name, "=" and its value, quoted or bare (a bare value cannot begin
  // with a quote). Where this finds an href that is none (in text, a comment, another attribute's value), an
  // address may be written once more, and that count was paid for in the input too.
  const HREF = /\bhref[\t\n\f\r ]*=[\t\n\f\r ]*(?:"([^"]*)"|'([^']*)'|([^\t\n\f\r >"'][^\t\n\f\r >]*))/gi;
  // What the parser changes in a value as it reads it: references, carriage returns, NUL.
  const READ_CHANGES = /[&\r\0]/;

  // How often each address stands in the input, by the value the parser gives the attribute.
  function addressCounts(input) {
    const counts = new Map();
    const count = (value, n) => counts.set(value, (counts.get(value) || 0) + n);
    // Values the parser changes are read by the parser itself, all in one document, each in the quotes it stood in.
    const toRead = new Map();
    for (const m of String(input || '').matchAll(HREF)) {
      const [quote, raw] = m[1] !== undefined ? ['"', m[1]] : m[2] !== undefined ? ["'", m[2]] : ['', m[3]];
      if (!READ_CHANGES.test(raw)) count(raw, 1);
      else toRead.set(quote + raw + quote, (toRead.get(quote + raw + quote) || 0) + 1);
    }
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
  function clean(body, pass, addresses) {
    const out = [];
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
        out.push(piece);
        continue;
      }
      if (type !== Node.ELEMENT_NODE) continue;
      const name = nodeNameOf.call(node);
      if (DROP.has(name.toUpperCase())) continue;
      if (name === 'BR') {
        out.push('<br>');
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
      const block = BLOCK.has(name) && parent.depth + 1 + INLINE_ROOM <= DEEPEST;
      if (block) {
        own.depth++;
        own.writes = name;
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
    const visit = (parent) => {
      for (const node of childrenOf.call(parent)) {
        const type = nodeTypeOf.call(node);
        if (type === Node.TEXT_NODE) {
          out += textOf.call(node);
        } else if (type === Node.ELEMENT_NODE) {
          const name = nodeNameOf.call(node);
          if (name === 'BR') {
            out += '\n';
          } else if (BLOCK.has(name)) {
            if (out && !out.endsWith('\n')) out += '\n';
            if (name === 'LI') out += '\u2022 ';
            visit(node);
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
