/**
 * What a file link of a reply names: the path and line of its target, and
 * the project file it means.
 */

/**
 * @param {*} href the link's data-file-href
 * @returns {{path: string, line: number}} path '' when there is none
 */
export function parseAiFileHref(href) {
  let text = String(href === undefined || href === null ? '' : href).trim();
  let line = 0;
  const hash = text.indexOf('#');
  if (hash >= 0) {
    const m = /^L(\d+)/i.exec(text.slice(hash + 1));
    if (m) line = Number(m[1]);
    text = text.slice(0, hash);
  }
  text = text.replace(/^file:\/\//i, '');
  try {
    text = decodeURIComponent(text);
  } catch (_) {
    // An escape that cannot be decoded: the text as written.
  }
  text = text.replace(/^\/([A-Za-z]:)/, '$1').replace(/\\/g, '/');
  return { path: text, line };
}

const lower = (s) => String(s || '').replace(/\\/g, '/').toLowerCase();
const lastSegment = (s) => lower(s).split('/').filter(Boolean).pop() || '';

/**
 * The project file a link path means: the path below the project folder,
 * else a file whose relPath ends the path, else the first file of the same
 * name (letter case ignored throughout).
 * @param {string} path
 * @param {Array<{relPath: string}>} files the editor's project file list
 * @param {string} [projectRoot]
 * @returns {object|null} the file entry
 */
export function findProjectFile(path, files, projectRoot) {
  const p = lower(path);
  const list = Array.isArray(files) ? files.filter((f) => f && typeof f.relPath === 'string') : [];
  if (!p || !list.length) return null;
  const root = lower(projectRoot).replace(/\/+$/, '');
  if (root && p.startsWith(root + '/')) {
    const rest = p.slice(root.length + 1);
    const hit = list.find((f) => lower(f.relPath) === rest);
    if (hit) return hit;
  }
  const ending = list.find((f) => p === lower(f.relPath) || p.endsWith('/' + lower(f.relPath)));
  if (ending) return ending;
  const name = lastSegment(p);
  return list.find((f) => lastSegment(f.relPath) === name) || null;
}
