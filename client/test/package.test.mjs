// The client as a package: its declarations name exactly what the module has, and `npm pack`
// makes a tarball of the module, its declarations and its README.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import * as client from '../orbelin.js';

const folder = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const declarations = fs.readFileSync(path.join(folder, 'index.d.ts'), 'utf8');
const source = fs.readFileSync(path.join(folder, 'orbelin.js'), 'utf8');
const sorted = (values) => [...new Set(values)].sort();
const all = (text, pattern) => [...text.matchAll(pattern)].map((m) => m[1]);

// The body of `interface NAME { ... }` or `type NAME = ...;` in the declarations.
function declared(kind, name) {
  const start = declarations.indexOf(`${kind} ${name}`);
  assert.ok(start >= 0, `${kind} ${name} is declared`);
  const end = kind === 'type' ? declarations.indexOf(';', start) : declarations.indexOf('\n}', start);
  return declarations.slice(start, end);
}

test('the declarations name every export, call, event and error code, and no other', () => {
  assert.deepEqual(sorted(all(declarations, /^export (?:const|function) (\w+)/gm)),
    sorted(Object.keys(client)));

  const plugin = client.connect({ runtime: { connectNative: () => ({
    onMessage: { addListener() {} }, onDisconnect: { addListener() {} },
    postMessage() {}, disconnect() {} }) } });
  assert.deepEqual(sorted(all(declared('interface', 'OrbelinPlugin'), /^ {2}(?:readonly )?(\w+)[(<:]/gm)),
    sorted(Object.keys(plugin)));
  plugin.disconnect();

  assert.deepEqual(sorted(all(declared('interface', 'OrbelinEventMap'), /^ {2}(\w+):/gm)),
    sorted(all(source, /emit\('([\w-]+)'/g)));
  assert.deepEqual(sorted(all(declared('type', 'OrbelinErrorCode'), /'([\w-]+)'/g)),
    sorted(all(source, /clientError\('([\w-]+)'/g)));
});

test('the package.json points at the module and its declarations', () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(folder, 'package.json'), 'utf8'));
  assert.equal(manifest.type, 'module');
  assert.deepEqual(manifest.exports['.'], { types: './index.d.ts', default: './orbelin.js' });
  // npm's versions have three numbers; the host's fourth (its build number) is 0 in releases.
  const host = /kVersion = "(\d+\.\d+\.\d+)\.0"/.exec(
    fs.readFileSync(path.join(folder, '..', 'host', 'identity.h'), 'utf8'));
  assert.equal(manifest.version, host?.[1]);
});

test('npm pack takes the module, its declarations and the README, not the tests', () => {
  const [packed] = JSON.parse(execFileSync('npm', ['pack', '--dry-run', '--json', '--loglevel=error'],
    { cwd: folder, encoding: 'utf8' }));
  assert.deepEqual(sorted(packed.files.map((f) => f.path)),
    ['README.md', 'index.d.ts', 'orbelin.js', 'package.json']);
  assert.equal(packed.name, 'orbelin-plugin-client');
});
