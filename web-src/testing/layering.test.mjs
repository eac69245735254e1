// The page's areas call each other only through each area's index.js, the
// shared place (common) imports no area, an area imports only what it builds
// on, and no two areas import each other in a cycle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { AREA_BUILDS_ON, buildsOn } from './page_layers.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

async function sources(dir) {
  const out = [];
  for (const entry of await fs.readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await sources(full)));
    else if (/\.(m?js)$/.test(entry.name) && !entry.name.endsWith('.test.mjs')) out.push(full);
  }
  return out;
}

const areaOf = (file) => path.relative(root, file).split(path.sep)[0];

async function crossAreaImports() {
  const found = [];
  for (const file of await sources(root)) {
    if (areaOf(file) === 'testing' || !path.relative(root, file).includes(path.sep)) continue;
    const text = await fs.readFile(file, 'utf8');
    for (const m of text.matchAll(/(?:import|export)[^'"]*?from\s*['"](\.[^'"]+)['"]/g)) {
      const target = path.resolve(path.dirname(file), m[1]);
      if (areaOf(target) !== areaOf(file)) found.push({ file: path.relative(root, file), from: areaOf(file), to: path.relative(root, target) });
    }
  }
  return found;
}

test('areas reach other areas only through their index.js, and common reaches none', async () => {
  for (const imp of await crossAreaImports()) {
    assert.equal(path.basename(imp.to), 'index.js', `${imp.file} imports ${imp.to}`);
    assert.notEqual(imp.from, 'common', `${imp.file} imports ${imp.to}`);
  }
});

test('an area imports only the areas it builds on (testing/page_layers.mjs)', async () => {
  for (const imp of await crossAreaImports()) {
    const to = imp.to.split(path.sep)[0];
    assert.ok(imp.from in AREA_BUILDS_ON, `${imp.file}: ${imp.from} is missing from page_layers.mjs`);
    assert.ok(buildsOn(imp.from).has(to), `${imp.file} imports ${imp.to}, but ${imp.from} does not build on ${to}`);
  }
});

test('no two areas import each other, directly or round about', async () => {
  const edges = new Map();
  for (const imp of await crossAreaImports()) {
    const to = imp.to.split(path.sep)[0];
    if (!edges.has(imp.from)) edges.set(imp.from, new Set());
    edges.get(imp.from).add(to);
  }
  const state = new Map();
  const visit = (area, trail) => {
    if (state.get(area) === 'done') return;
    assert.notEqual(state.get(area), 'open', `import cycle: ${[...trail, area].join(' -> ')}`);
    state.set(area, 'open');
    for (const next of edges.get(area) || []) visit(next, [...trail, area]);
    state.set(area, 'done');
  };
  for (const area of edges.keys()) visit(area, []);
});

// Every module's relative imports, static ones and re-exports alike.
async function moduleImports() {
  const graph = new Map();
  for (const file of await sources(root)) {
    if (areaOf(file) === 'testing') continue;
    const text = await fs.readFile(file, 'utf8');
    const targets = new Set();
    for (const m of text.matchAll(/(?:^|[;\s])(?:import|export)\s(?:[^'";]*?\sfrom\s*)?['"](\.[^'"]+)['"]/g)) {
      targets.add(path.relative(root, path.resolve(path.dirname(file), m[1])));
    }
    graph.set(path.relative(root, file), targets);
  }
  return graph;
}

test('no module of the page imports itself round about', async () => {
  const graph = await moduleImports();
  const state = new Map();
  const cycles = [];
  const visit = (file, trail) => {
    if (state.get(file) === 'done') return;
    if (state.get(file) === 'open') {
      cycles.push([...trail.slice(trail.indexOf(file)), file].join(' -> '));
      return;
    }
    state.set(file, 'open');
    for (const next of graph.get(file) || []) visit(next, [...trail, file]);
    state.set(file, 'done');
  };
  for (const file of graph.keys()) visit(file, []);
  assert.deepEqual(cycles, []);
});
