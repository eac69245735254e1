// Builds the embedded pages into dist-web/ (next to web-src/):
//   index.html, app.embedded.js, present-audience.html, lib/ (the page's
//   libraries), pdf.worker.mjs, pdfjs/ (cmaps, standard fonts),
//   api/katex/fonts/ and icons/icon.png (the window icon).
// Usage: node web-src/build.mjs [--out DIR] [--version X.Y.Z]
import * as esbuild from 'esbuild';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const modules = path.join(root, 'node_modules');
const argValue = (name) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
};
const out = argValue('--out') ? path.resolve(argValue('--out')) : path.join(root, 'dist-web');
// The application configuration's version (the build passes the project's),
// shown by the page before any update check answers.
const version = argValue('--version')
  || JSON.parse(await fs.readFile(path.join(root, 'package.json'), 'utf8')).version;

const common = {
  bundle: true, minify: true, legalComments: 'none', logLevel: 'warning', target: 'safari15',
  define: { __KESTROVA_VERSION__: JSON.stringify(String(version)) },
};

async function bundleText(entry, format, extra = {}) {
  const result = await esbuild.build({ ...common, entryPoints: [entry], format, write: false, ...extra });
  return result.outputFiles[0].text;
}

async function bundleFile(entry, outfile, extra = {}) {
  await esbuild.build({ ...common, entryPoints: [entry], format: 'esm', outfile, ...extra });
}

// Inline scripts end at the first "</script"; keep any inside strings apart.
const inlineSafe = (js) => js.replace(/<\/script/gi, '<\\/script');

function fill(template, parts) {
  let text = template;
  for (const [key, value] of Object.entries(parts)) {
    const marker = `/*${key}*/`;
    if (!text.includes(marker)) throw new Error(`template lacks ${marker}`);
    text = text.split(marker).join(value);
  }
  return text;
}

// KaTeX's sheet lists woff2, woff and ttf beside itself; the page carries
// only the WOFF2 files, under an absolute path.
function katexCss(css) {
  return css.replace(/src:([^;}]*)/g, (decl, list) => {
    const m = /url\(\s*["']?(?:[^"')]*\/)?([^"'/)]+\.woff2)["']?\s*\)/.exec(list);
    return m ? `src:url(/api/katex/fonts/${m[1]}) format("woff2")` : decl;
  });
}

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

// The 64 x 64 icon, as PNG bytes: a rounded accent square with a white bar.
// The page carries it inline; the program also sets it as its window icon.
function iconPng() {
  const size = 64;
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x++) {
      const dx = Math.max(12 - x, x - 51, 0);
      const dy = Math.max(12 - y, y - 51, 0);
      const inside = dx * dx + dy * dy <= 144;
      const bar = (x >= 20 && x < 28 && y >= 16 && y < 48) || (x >= 28 && x < 46 && Math.abs((x - 28) - Math.abs(y - 32)) < 5);
      const px = inside ? (bar ? [255, 255, 255, 255] : [47, 111, 237, 255]) : [0, 0, 0, 0];
      row.set(px, 1 + x * 4);
    }
    rows.push(row);
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return png;
}

const iconDataUrl = () => 'data:image/png;base64,' + iconPng().toString('base64');

// An area's markup (markup.html) and style rules (style.css) sit in its own
// folder as named parts, each opened by a line "<!--@name-->" (or "/*@name*/").
// The shell's frame says where each part goes with a line "<!--@area/name-->"
// (or "/*@area/name*/"), so the page keeps one order of elements and rules.
async function areaParts(file, open) {
  const parts = new Map();
  let current = null;
  for (const line of (await fs.readFile(file, 'utf8')).split('\n')) {
    const m = open.exec(line);
    if (m) parts.set((current = m[1]), []);
    else if (current) parts.get(current).push(line);
  }
  for (const lines of parts.values()) while (lines.length && !lines[lines.length - 1].trim()) lines.pop();
  return parts;
}

async function placeAreaParts(template, { fileName, open, slot }) {
  const files = new Map();
  const lines = [];
  for (const line of template.split('\n')) {
    const m = slot.exec(line);
    if (!m) { lines.push(line); continue; }
    const [, indent, area, name] = m;
    const file = path.join(here, area, fileName);
    if (!files.has(file)) files.set(file, await areaParts(file, open));
    const part = files.get(file).get(name);
    if (!part) throw new Error(`${path.relative(here, file)} lacks the part ${name}`);
    files.get(file).delete(name);
    for (const text of part) lines.push(text ? indent + text : text);
  }
  for (const [file, left] of files) {
    if (left.size) throw new Error(`${path.relative(here, file)}: no place for ${[...left.keys()].join(', ')}`);
  }
  return lines.join('\n');
}

const MARKUP_PARTS = { fileName: 'markup.html', open: /^<!--@([\w-]+)-->\s*$/, slot: /^(\s*)<!--@(\w+)\/([\w-]+)-->\s*$/ };
const STYLE_PARTS = { fileName: 'style.css', open: /^\/\*@([\w-]+)\*\/\s*$/, slot: /^(\s*)\/\*@(\w+)\/([\w-]+)\*\/\s*$/ };

async function copyDir(from, to, keep = () => true) {
  await fs.mkdir(to, { recursive: true });
  for (const name of await fs.readdir(from)) {
    if (keep(name)) await fs.copyFile(path.join(from, name), path.join(to, name));
  }
}

async function main() {
  await fs.rm(out, { recursive: true, force: true });
  await fs.mkdir(path.join(out, 'lib'), { recursive: true });

  const pdfjsDir = path.join(modules, 'pdfjs-dist');
  const katexDir = path.join(modules, 'katex', 'dist');

  await bundleFile(path.join(here, 'app.js'), path.join(out, 'app.embedded.js'));
  await bundleFile(path.join(here, 'pdf', 'pdfjs_library_entry.js'), path.join(out, 'lib', 'pdf.mjs'));
  await bundleFile(path.join(here, 'latex', 'editor_library_entry.js'), path.join(out, 'lib', 'editor.mjs'));
  await bundleFile(path.join(here, 'pdf', 'pdf_worker_entry.js'), path.join(out, 'pdf.worker.mjs'));
  await fs.copyFile(path.join(katexDir, 'katex.min.js'), path.join(out, 'lib', 'katex.js'));
  await copyDir(path.join(katexDir, 'fonts'), path.join(out, 'api', 'katex', 'fonts'), (n) => n.endsWith('.woff2'));
  await copyDir(path.join(pdfjsDir, 'cmaps'), path.join(out, 'pdfjs', 'cmaps'));
  await copyDir(path.join(pdfjsDir, 'standard_fonts'), path.join(out, 'pdfjs', 'standard_fonts'));

  const bootScript = await bundleText(path.join(here, 'shell', 'boot_script_entry.js'), 'iife');
  // The in-page TeX engine's loader, and its source as a module for the worker.
  const wasmLoader = await bundleText(path.join(here, 'latex', 'wasm', 'loader_entry.js'), 'iife');
  const wasmLoaderModule = await bundleText(path.join(here, 'latex', 'wasm', 'loader.js'), 'esm');
  const bootModule = await bundleText(path.join(here, 'shell', 'boot_module_entry.js'), 'esm',
    { external: ['./app.embedded.js'] });
  const index = fill(await fs.readFile(path.join(here, 'shell', 'index.html'), 'utf8'), {
    ICON: iconDataUrl(),
    BOOT_SCRIPT: inlineSafe(bootScript),
    WASMTEX_LOADER: inlineSafe(wasmLoader + `\nglobalThis.__WASMTEX_MOD_SRC__ = ${JSON.stringify(wasmLoaderModule)};`),
    KATEX_CSS: katexCss(await fs.readFile(path.join(katexDir, 'katex.min.css'), 'utf8')),
    APP_CSS: await placeAreaParts(await fs.readFile(path.join(here, 'shell', 'app.css'), 'utf8'), STYLE_PARTS),
    BOOT_MODULE: inlineSafe(bootModule),
    BODY: await placeAreaParts(await fs.readFile(path.join(here, 'shell', 'body.html'), 'utf8'), MARKUP_PARTS),
  });
  await fs.writeFile(path.join(out, 'index.html'), index);
  await fs.mkdir(path.join(out, 'icons'), { recursive: true });
  await fs.writeFile(path.join(out, 'icons', 'icon.png'), iconPng());

  const audienceScript = await bundleText(path.join(here, 'presenter', 'audience_entry.js'), 'iife');
  const audience = fill(await fs.readFile(path.join(here, 'presenter', 'audience.html'), 'utf8'), {
    AUDIENCE_SCRIPT: inlineSafe(audienceScript),
  });
  await fs.writeFile(path.join(out, 'present-audience.html'), audience);
}

main().catch((err) => {
  console.error(err && err.stack ? err.stack : err);
  process.exit(1);
});
