// The former Mac application's library file as the import reads it: a list of folders with snippets and
// subfolders, each snippet with its plain text and, as a rule, its formatted text as Base64-encoded RTF.
// Run as a script it writes a realistic file of 200 snippets to standard output:
//
//   node tests/page/lib/legacy.js > bausteine.json
'use strict';

// An RTF document as the former application wrote it, around `body`; the font table names a bold face.
function rtfDocument(body) {
  return (
    '{\\rtf1\\ansi\\ansicpg1252\\cocoartf2761\n\\cocoatextscaling0\\cocoaplatform0' +
    '{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;\\f1\\fswiss\\fcharset0 Helvetica-Bold;}\n' +
    '{\\colortbl;\\red255\\green255\\blue255;\\red0\\green0\\blue233;}\n' +
    '{\\*\\expandedcolortbl;;\\cssrgb\\c0\\c0\\c93333;}\n' +
    '\\pard\\tx566\\tx1133\\pardirnatural\\partightenfactor0\n\n\\f0\\fs24 \\cf0 ' +
    body +
    '}'
  );
}

// The file's bytes are the RTF's, one character per byte.
const base64 = (rtf) => Buffer.from(rtf, 'latin1').toString('base64');

const link = (href, text) => `{\\field{\\*\\fldinst{HYPERLINK "${href}"}}{\\fldrslt \\cf2 \\ul \\ulc2 ${text}}}`;

// Snippet number n in one of four shapes: a letter with amounts and a link, a note in the bold face with a mail
// link, a plain-text snippet from before the application kept RTF, and a short list with tabs.
function legacySnippet(n) {
  const amount = 10 * n;
  const common = { id: `C0FFEE-${String(n).padStart(4, '0')}`, created: '2021-03-04T10:00:00Z' };
  switch (n % 4) {
    case 0:
      return Object.assign(common, {
        name: `Zahlungserinnerung ${n}`,
        text: `Zahlungserinnerung ${n} (alt)`,
        rtf: base64(
          rtfDocument(
            `Sehr geehrte Damen und Herren,\\\n\\\nder Betrag von \n\\b ${amount},00 \\'80\n\\b0  ist \n{\\i bis Freitag}` +
              ` f\\'e4llig; alternativ \\u8364? ${amount}.\\\nMehr unter ${link(`https://example.org/zahlung/${n}`, 'Zahlungswege')}` +
              `.\\\n\\\nMit freundlichen Gr\\'fc\\'dfen\\\n`,
          ),
        ),
      });
    case 1:
      return Object.assign(common, {
        name: `Rückfrage ${n}`,
        text: '',
        rtf: base64(
          rtfDocument(
            `\\f1 Kurze R\\'fcckfrage\n\\f0 : k\\'f6nnen Sie uns die Unterlagen zu Vorgang ${n} schicken? ` +
              `Gern an ${link('mailto:service@example.org', 'service@example.org')}.`,
          ),
        ),
      });
    case 2:
      return Object.assign(common, { name: `Notiz ${n}`, text: `Bitte R\u00fcckruf unter 030 123 ${n}.\nDanke!` });
    default:
      return Object.assign(common, {
        name: `Preisliste ${n}`,
        rtf: base64(rtfDocument(`Preise:\\\n\\bullet \\tab Grundpaket\\tab ${amount} \\u8364?\\\n\\bullet \\tab {\\i Extras}\\tab auf Anfrage`)),
      });
  }
}

// Nine folders, three levels deep at most, with `count` snippets dealt out in turn.
function legacyLibrary(count = 200) {
  const folder = (name, subfolders = []) => ({ name, snippets: [], subfolders, modified: '2022-11-30' });
  const tree = [
    folder('Kundenservice', [folder('Reklamationen', [folder('Ersatzteile')]), folder('Rückfragen')]),
    folder('Vertrieb', [folder('Angebote')]),
    folder('Buchhaltung', [folder('Mahnungen')]),
    folder('Persönlich'),
  ];
  const all = [];
  const walk = (list) => list.forEach((f) => (all.push(f), walk(f.subfolders)));
  walk(tree);
  for (let n = 1; n <= count; n++) all[(n - 1) % all.length].snippets.push(legacySnippet(n));
  return tree;
}

if (require.main === module) process.stdout.write(JSON.stringify(legacyLibrary(), null, 2) + '\n');

module.exports = { rtfDocument, base64, legacyLibrary };
