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

  const BOLD_ON = /font-weight\s*:\s*(bold|[6-9]00)/;
  const BOLD_OFF = /font-weight\s*:\s*(normal|[1-4]00)/;
  const ITALIC_ON = /font-style\s*:\s*italic/;
  const UNDERLINE_ON = /text-decoration[^;]*underline/;
  const HEADING = /^H[1-6]$/;

  function escapeText(s) {
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  function escapeAttr(s) {
    return escapeText(s).replace(/"/g, '&quot;');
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

    const style = (attributeOf(node, 'style') || '').toLowerCase();
    const strong = name === 'B' || name === 'STRONG';
    const own = { b: fmt.b, i: fmt.i, u: fmt.u };
    if (strong || BOLD_ON.test(style)) own.b = true;
    if (!strong && BOLD_OFF.test(style)) own.b = false;
    if (name === 'I' || name === 'EM' || ITALIC_ON.test(style)) own.i = true;
    if (name === 'U' || UNDERLINE_ON.test(style)) own.u = true;
    if (HEADING.test(name)) own.b = true;

    let content = walk(node, own);
    if (name === 'A') {
      const href = safeHref(attributeOf(node, 'href'));
      if (href && content) content = '<a href="' + escapeAttr(href) + '">' + content + '</a>';
    }
    if (name === 'UL' || name === 'OL' || name === 'LI') {
      const tag = name.toLowerCase();
      return '<' + tag + '>' + content + '</' + tag + '>';
    }
    if (BLOCK.has(name)) return '<div>' + (content || '<br>') + '</div>';
    return content;
  }

  function sanitizeHtml(input) {
    let out = walk(parseBody(input), { b: false, i: false, u: false });
    // Every piece of text is wrapped b > i > u, so joining equal neighbours tag by tag keeps the nesting.
    out = out.replace(/<\/b><b>/g, '').replace(/<\/i><i>/g, '').replace(/<\/u><u>/g, '');
    return out;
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
