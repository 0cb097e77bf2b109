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
  // no-break space too is written as its entity.
  function escapeAttr(s) {
    return escapeText(s).replace(/"/g, '&quot;').replace(/\u00a0/g, '&nbsp;');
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
  const textOf = getter(CharacterData.prototype, 'data');
  const elementGetAttribute = Element.prototype.getAttribute;
  const attributeOf = (el, name) => elementGetAttribute.call(el, name);

  // A detached document: nothing in it runs or loads.
  function parseBody(input) {
    const doc = new DOMParser().parseFromString('<body>' + (input || '') + '</body>', 'text/html');
    return doc.body;
  }

  // The parser nests at most 510 elements inside the body (WebKitGTK's; Chromium's one more); a further element
  // becomes a sibling of the deepest one instead. The cleaning never writes deeper than that: a block, list or
  // list item is written as an element of its own only while it leaves room below it for a link and the three
  // formatting elements around a piece of text; deeper ones give their content alone. Otherwise the cleaned
  // markup would read back differently (a formatting element lost) at depths the parser still builds from the
  // input.
  const DEEPEST = 510;
  const INLINE_ROOM = 4;

  // The state a node is cleaned in: the formatting around its text (b, i, u), whether a link will be written
  // around it (link), whether the nearest list or list item around it is a list item (item), how many elements
  // the output has open around it (depth), and the record of the whole pass (pass).
  function walk(parent, fmt) {
    let out = '';
    for (const node of childrenOf.call(parent)) out += cleanNode(node, fmt);
    return out;
  }

  function cleanNode(node, fmt) {
    const type = nodeTypeOf.call(node);
    if (type === Node.TEXT_NODE) {
      const text = escapeText(textOf.call(node).replace(/\u00a0/g, ' ').replace(/[\r\n]+/g, ' '));
      if (!text) return '';
      let out = text;
      if (fmt.u) out = '<u>' + out + '</u>';
      if (fmt.i) out = '<i>' + out + '</i>';
      if (fmt.b) out = '<b>' + out + '</b>';
      return out;
    }
    if (type !== Node.ELEMENT_NODE) return '';
    const name = nodeNameOf.call(node);
    if (DROP.has(name.toUpperCase())) return '';
    if (name === 'BR') return '<br>';

    const style = styleFormatting((attributeOf(node, 'style') || '').toLowerCase());
    const strong = name === 'B' || name === 'STRONG';
    const own = { b: fmt.b, i: fmt.i, u: fmt.u, link: fmt.link, item: fmt.item, depth: fmt.depth, pass: fmt.pass };
    if (strong || style.boldOn) own.b = true;
    if (!strong && style.boldOff) own.b = false;
    if (name === 'I' || name === 'EM' || style.italic) own.i = true;
    if (name === 'U' || style.underline) own.u = true;
    if (HEADING.test(name)) own.b = true;

    // A link inside a link, and a list item whose nearest list or list item is a list item, are nestings that
    // the parser builds only inside the elements that this cleaning leaves out (marquee, table cells, object,
    // ...); written as they stand, the parser would read them differently. The pass notes them.
    let href = name === 'A' ? safeHref(attributeOf(node, 'href')) : null;
    // The second cleaning writes no link inside a link: the parser nests links itself where closing the outer
    // one takes more steps than it allows (many blocks and links in between), and would do so again.
    if (href && fmt.link && fmt.pass.settling) href = null;
    if (href) {
      if (fmt.link) fmt.pass.unsettled = true;
      own.link = true;
      own.depth++;
    }
    const block = BLOCK.has(name) && fmt.depth + 1 + INLINE_ROOM <= DEEPEST;
    if (block) own.depth++;
    if (name === 'LI' && block) {
      if (fmt.item) fmt.pass.unsettled = true;
      own.item = true;
    } else if ((name === 'UL' || name === 'OL') && block) {
      own.item = false;
    }

    let content = walk(node, own);
    if (href && content) content = '<a href="' + escapeAttr(href) + '">' + content + '</a>';
    if (!block) return content;
    if (name === 'UL' || name === 'OL' || name === 'LI') {
      const tag = name.toLowerCase();
      return '<' + tag + '>' + content + '</' + tag + '>';
    }
    return '<div>' + (content || '<br>') + '</div>';
  }

  // One cleaning of a parsed body; `pass.unsettled` tells whether it wrote a nesting the parser reads otherwise.
  function clean(body, pass) {
    const out = walk(body, { b: false, i: false, u: false, link: false, item: false, depth: 0, pass });
    // Every piece of text is wrapped b > i > u, so joining equal neighbours tag by tag keeps the nesting.
    return out.replace(/<\/b><b>/g, '').replace(/<\/i><i>/g, '').replace(/<\/u><u>/g, '');
  }

  // The result is always markup that the parser reads back as the very tree it describes, so cleaning it again,
  // or showing it in the editor and cleaning that, gives it back unchanged. When the first cleaning wrote a
  // nesting the parser reads otherwise, its result goes through the parser once more and is cleaned as what the
  // parser made of it: a link inside a link is closed before the inner one opens, a list item inside a list item
  // closes the outer one. Markup that the parser built itself holds no list item in a list item; it holds a link
  // in a link only where it gave up closing the outer one, and the second cleaning writes that without the inner
  // link. So the second cleaning settles it.
  function sanitizeHtml(input) {
    const pass = { unsettled: false, settling: false };
    const out = clean(parseBody(input), pass);
    return pass.unsettled ? clean(parseBody(out), { unsettled: false, settling: true }) : out;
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
