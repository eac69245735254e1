// The page shows the version the build gives it (the CMake project's); the
// package and the program's own constant must say the same.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const read = (rel) => fs.readFile(path.join(root, rel), 'utf8');

test('the project, the page package and the program carry one version', async () => {
  const project = /project\(kestrova VERSION ([\d.]+)/.exec(await read('CMakeLists.txt'))[1];
  const pkg = JSON.parse(await read('package.json')).version;
  const program = /kAppVersion = "([^"]+)"/.exec(await read('src/common/version.h'))[1];
  assert.equal(pkg, project);
  assert.equal(program, project);
});
