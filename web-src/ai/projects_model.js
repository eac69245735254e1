/**
 * The projects home's list as pure functions: recording an opened project,
 * the rows a view shows, the counters, tags and the batch actions. Paths
 * are compared ignoring letter case.
 */

export const RECENT_PROJECTS_KEY = 'vlx_recent_projects_v1';
export const PROJECT_TAGS_KEY = 'vlx_project_tags_v1';
export const LAST_VIEW_KEY = 'vlx_last_view_v1';
export const RECENT_LIMIT = 60;
export const PROJECT_TAG_PALETTE = Object.freeze(['#3b82f6', '#10b981', '#f59e0b', '#ec4899', '#8b5cf6', '#06b6d4', '#ef4444']);
export const DEFAULT_TAG_COLOR = '#3b82f6';

const str = (v) => (typeof v === 'string' ? v : '');
export const pathKey = (p) => str(p).toLowerCase();

/** The stored list: entries with a path text; anything else counts as empty. */
export function readRecentProjects(stored) {
  if (!Array.isArray(stored)) return [];
  return stored.filter((e) => e && typeof e === 'object' && typeof e.path === 'string' && e.path.trim()).map((e) => ({
    path: e.path,
    name: str(e.name),
    kind: e.kind === 'file' ? 'file' : 'folder',
    tags: Array.isArray(e.tags) ? e.tags.filter((t) => typeof t === 'string') : [],
    archived: e.archived === true,
    ts: Number.isFinite(Number(e.ts)) ? Number(e.ts) : 0,
  }));
}

/** The stored tags: entries with a name text. */
export function readProjectTags(stored) {
  if (!Array.isArray(stored)) return [];
  return stored.filter((t) => t && typeof t.name === 'string' && t.name).map((t) => ({ name: t.name, color: str(t.color) }));
}

/** The last non-empty segment of a path (backslashes read as "/"), else the path. */
export function defaultProjectName(path) {
  const p = str(path).trim();
  return p.replace(/\\/g, '/').split('/').filter(Boolean).pop() || p;
}

export const findRecent = (list, path) => list.find((e) => pathKey(e.path) === pathKey(str(path).trim()));

/**
 * The list with an opened project first; at most the limit entries.
 * @param {Array} list
 * @param {{path: string, kind?: string, name?: string}} entry
 * @param {number} nowSec
 */
export function recordRecent(list, { path, kind, name }, nowSec) {
  const p = str(path).trim();
  if (!p) return list;
  const old = findRecent(list, p);
  const next = {
    path: p,
    name: str(name).trim() || (old && old.name) || defaultProjectName(p),
    kind: kind || (old && old.kind) || 'folder',
    tags: old ? old.tags.slice() : [],
    archived: old ? old.archived : false,
    ts: nowSec,
  };
  return [next, ...list.filter((e) => pathKey(e.path) !== pathKey(p))].slice(0, RECENT_LIMIT);
}

/** Counters of the filter buttons. */
export function projectCounts(list) {
  const live = list.filter((e) => !e.archived);
  return {
    all: live.length,
    folders: live.filter((e) => e.kind === 'folder').length,
    files: live.filter((e) => e.kind !== 'folder').length,
    archived: list.length - live.length,
  };
}

/**
 * The rows a view shows.
 * @param {Array} list
 * @param {{filter: string, tag: string, search: string}} view
 */
export function visibleProjects(list, { filter, tag, search }) {
  let rows;
  if (tag) rows = list.filter((e) => !e.archived && e.tags.includes(tag));
  else if (filter === 'archived') rows = list.filter((e) => e.archived);
  else {
    rows = list.filter((e) => !e.archived);
    if (filter === 'folder') rows = rows.filter((e) => e.kind === 'folder');
    else if (filter === 'file') rows = rows.filter((e) => e.kind !== 'folder');
  }
  const q = str(search).trim().toLowerCase();
  if (q) rows = rows.filter((e) => e.name.toLowerCase().includes(q) || e.path.toLowerCase().includes(q));
  return rows;
}

/** The tag list with a new tag (next palette colour) unless the name exists. */
export function withTag(tags, name) {
  if (!name || tags.some((t) => t.name === name)) return tags;
  return [...tags, { name, color: PROJECT_TAG_PALETTE[tags.length % PROJECT_TAG_PALETTE.length] }];
}

const selectedBy = (selection) => (e) => selection.has(pathKey(e.path));

/** Each selected entry with the tag added once; a blank name clears their tags. */
export function tagSelected(list, selection, name) {
  const hit = selectedBy(selection);
  return list.map((e) => {
    if (!hit(e)) return e;
    if (!name) return { ...e, tags: [] };
    return e.tags.includes(name) ? e : { ...e, tags: [...e.tags, name] };
  });
}

/** Each selected entry with its archive flag flipped. */
export function flipArchived(list, selection) {
  const hit = selectedBy(selection);
  return list.map((e) => (hit(e) ? { ...e, archived: !e.archived } : e));
}

/** The list without the selected entries (nothing on disk is touched). */
export function withoutSelected(list, selection) {
  const hit = selectedBy(selection);
  return list.filter((e) => !hit(e));
}
