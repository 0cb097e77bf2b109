// Seed data of the reference server shared by the page tests.
'use strict';

const PASSWORDS = {
  anna: 'anna-passwort-1',
  neu: 'start-passwort-1',
  frisch: 'frisch-passwort-1',
  chef: 'chef-passwort-1',
};

const LIBRARY = [
  {
    id: 'f-allg',
    name: 'Allgemein',
    snippets: [
      { id: 's-gruss', name: 'Begrüßung', html: '<b>Guten Tag</b>,<br>vielen Dank.', text: 'Guten Tag,\nvielen Dank.' },
      { id: 's-abschied', name: 'Abschied', html: 'Mit freundlichen Grüßen', text: 'Mit freundlichen Grüßen' },
    ],
    subfolders: [
      {
        id: 'f-intern',
        name: 'Intern',
        snippets: [{ id: 's-urlaub', name: 'Urlaub', html: 'Ich bin im <i>Urlaub</i>.', text: 'Ich bin im Urlaub.' }],
        subfolders: [],
      },
    ],
  },
  { id: 'f-leer', name: 'Leer', snippets: [], subfolders: [] },
];

function seed() {
  return {
    users: [
      { id: 'u-anna', username: 'anna', displayName: 'Anna Beispiel', password: PASSWORDS.anna, departmentIds: ['d-team'] },
      { id: 'u-neu', username: 'neu', displayName: '', password: PASSWORDS.neu, mustChangePassword: true, departmentIds: ['d-team'] },
      { id: 'u-frisch', username: 'frisch', displayName: 'Frisch', password: PASSWORDS.frisch, mustChangePassword: true },
      { id: 'u-chef', username: 'chef', displayName: 'Chef', password: PASSWORDS.chef, isAdmin: true },
    ],
    departments: [{ id: 'd-team', name: 'Team', memberIds: ['u-anna', 'u-neu'], shares: [{ type: 'folder', id: 'f-allg' }] }],
    library: { version: 'v1', folders: LIBRARY },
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

module.exports = { PASSWORDS, LIBRARY, seed, login };
