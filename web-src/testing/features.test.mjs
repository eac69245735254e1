// The names the areas call each other by (shell/features.js): every name the
// page calls, checks or marks in its markup is declared with its answer while
// nothing provides it and offered by exactly one area; each area offers the
// names its offers.js declares; and a call by name runs only between areas
// that build on one another (testing/page_layers.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { FEATURE_DEFAULTS } from '../shell/features.js';
import { AREA_BUILDS_ON, buildsOn } from './page_layers.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

async function files(dir, pattern) {
  const out = [];
  for (const entry of await fs.readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await files(full, pattern)));
    else if (pattern.test(entry.name) && !entry.name.endsWith('.test.mjs')) out.push(full);
  }
  return out;
}

const areaOf = (file) => path.relative(root, file).split(path.sep)[0];

// The registry is reached as `features` or, inside a function, as `f`.
const CALL = /\b(?:features|f)\.(?:call|has)\(\s*'(\w+)'/g;
const PROVIDE = /(?:\bp|\.provide)\(\s*'(\w+)'/g;
// An area that provides from a table: `const offered = { name: fn, ... };`.
const OFFERED_TABLE = /const offered = \{\n([\s\S]*?)\n\s*\};/g;
const MARKED = /data-feature="([^"]+)"/g;

async function scan() {
  const calls = [];
  const provides = [];
  for (const file of await files(root, /\.(js|html)$/)) {
    const area = areaOf(file);
    if (area === 'testing') continue;
    const text = await fs.readFile(file, 'utf8');
    const where = path.relative(root, file);
    for (const m of file.endsWith('.js') && !file.endsWith('markup.js') ? [] : text.matchAll(MARKED)) {
      for (const name of m[1].split(/\s+/).filter(Boolean)) calls.push({ area, where, name });
    }
    if (!file.endsWith('.js')) continue;
    for (const m of text.matchAll(CALL)) calls.push({ area, where, name: m[1] });
    for (const m of text.matchAll(PROVIDE)) provides.push({ area, where, name: m[1] });
    for (const t of text.matchAll(OFFERED_TABLE)) {
      for (const m of t[1].matchAll(/^\s*(\w+):/gm)) provides.push({ area, where, name: m[1] });
    }
  }
  return { calls, provides };
}

async function declaredOffers() {
  const offers = new Map();
  for (const area of Object.keys(AREA_BUILDS_ON)) {
    const file = path.join(root, area, 'offers.js');
    const exists = await fs.access(file).then(() => true, () => false);
    offers.set(area, exists ? (await import(pathToFileURL(file))).OFFERS : []);
  }
  return offers;
}

const offererOf = (offers, name) => [...offers].filter(([, names]) => names.includes(name)).map(([a]) => a);

test('every name the page calls, checks or marks is declared and offered by exactly one area', async () => {
  const { calls } = await scan();
  const offers = await declaredOffers();
  assert.ok(calls.length > 100, 'the scan finds the call sites');
  const undeclared = [...new Set(calls.filter((c) => !(c.name in FEATURE_DEFAULTS)).map((c) => c.name))];
  assert.deepEqual(undeclared, [], 'called but missing from FEATURE_DEFAULTS');
  for (const { name, where } of calls) {
    assert.equal(offererOf(offers, name).length, 1, `${where} calls ${name}, offered by ${offererOf(offers, name).join(', ') || 'no area'}`);
  }
  for (const name of Object.keys(FEATURE_DEFAULTS)) {
    assert.equal(offererOf(offers, name).length, 1, `FEATURE_DEFAULTS lists ${name}, offered by ${offererOf(offers, name).join(', ') || 'no area'}`);
  }
});

test('each area provides exactly the names its offers.js declares', async () => {
  const { provides } = await scan();
  const offers = await declaredOffers();
  for (const [area, names] of offers) {
    const provided = provides.filter((p) => p.area === area);
    for (const p of provided) assert.ok(names.includes(p.name), `${p.where} provides ${p.name}, which ${area}/offers.js lacks`);
    for (const name of names) assert.ok(provided.some((p) => p.name === name), `${area}/offers.js declares ${name}, which ${area} never provides`);
    assert.equal(new Set(names).size, names.length, `${area}/offers.js names one twice`);
  }
});

test('a call by name runs only between areas that build on one another', async () => {
  const { calls } = await scan();
  const offers = await declaredOffers();
  assert.ok(!calls.some((c) => c.area === 'common'), 'common calls no area by name');
  for (const { area, where, name } of calls) {
    if (!(area in AREA_BUILDS_ON)) continue;
    for (const to of offererOf(offers, name)) {
      const may = to === area || buildsOn(area).has(to) || buildsOn(to).has(area);
      assert.ok(may, `${where} calls ${name} of ${to}, which neither builds on ${area} nor is built on by it`);
    }
  }
});
