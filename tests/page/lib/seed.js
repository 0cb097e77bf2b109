// Seed data of the reference server and the library builders shared by the page tests.
'use strict';

const PASSWORDS = {
  anna: 'anna-passwort-1',
  neu: 'start-passwort-1',
  frisch: 'frisch-passwort-1',
  chef: 'chef-passwort-1',
};

// Builders for the libraries the tests use. A field left out (a snippet's HTML or text, a folder's subfolders)
// stays out of the object, as the server may leave it out too.
function snippet(id, name, text, html) {
  const s = { id, name };
  if (html !== undefined) s.html = html;
  if (text !== undefined) s.text = text;
  return s;
}

function folder(id, name, snippets = [], subfolders) {
  const f = { id, name, snippets };
  if (subfolders !== undefined) f.subfolders = subfolders;
  return f;
}

const LIBRARY = [
  folder(
    'f-allg',
    'Allgemein',
    [
      snippet('s-gruss', 'Begrüßung', 'Guten Tag,\nvielen Dank.', '<b>Guten Tag</b>,<br>vielen Dank.'),
      snippet('s-abschied', 'Abschied', 'Mit freundlichen Grüßen', 'Mit freundlichen Grüßen'),
    ],
    [folder('f-intern', 'Intern', [snippet('s-urlaub', 'Urlaub', 'Ich bin im Urlaub.', 'Ich bin im <i>Urlaub</i>.')], [])],
  ),
  folder('f-leer', 'Leer', [], []),
];

// Every call gives a library of its own, so that a test that edits its seed leaves the next test's alone.
function seed() {
  return {
    users: [
      { id: 'u-anna', username: 'anna', displayName: 'Anna Beispiel', password: PASSWORDS.anna, departmentIds: ['d-team'] },
      { id: 'u-neu', username: 'neu', displayName: '', password: PASSWORDS.neu, mustChangePassword: true, departmentIds: ['d-team'] },
      { id: 'u-frisch', username: 'frisch', displayName: 'Frisch', password: PASSWORDS.frisch, mustChangePassword: true },
      { id: 'u-chef', username: 'chef', displayName: 'Chef', password: PASSWORDS.chef, isAdmin: true },
    ],
    departments: [{ id: 'd-team', name: 'Team', memberIds: ['u-anna', 'u-neu'], shares: [{ type: 'folder', id: 'f-allg' }] }],
    library: { version: 'v1', folders: structuredClone(LIBRARY) },
  };
}

// Signs in from the test itself, for starts with a stored session.
async function login(base, username, password = PASSWORDS[username]) {
  const res = await fetch(base + '/api/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password }),
  });
  return { status: res.status, body: await res.json() };
}

module.exports = { PASSWORDS, LIBRARY, snippet, folder, seed, login };
