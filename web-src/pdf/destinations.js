/**
 * Link targets: resolving a PDF destination (named or explicit) to a page
 * and a height on it, the cache key of a destination, and which external
 * links the page hands to the system.
 */

/**
 * The cache key of a destination: "s:" + name, or "a:" + its JSON text.
 * @param {*} dest
 * @returns {string}
 */
export function destinationKey(dest) {
  if (typeof dest === 'string') return 's:' + dest;
  try {
    return 'a:' + JSON.stringify(dest);
  } catch (_) {
    return '';
  }
}

/**
 * The destination's y in PDF user space, by its fit type: "XYZ" element 3,
 * "FitH"/"FitBH" element 2, "FitR" element 5 (the top); else null.
 * @param {Array} explicit
 */
export function destinationPdfY(explicit) {
  const fit = explicit[1] && typeof explicit[1] === 'object' ? explicit[1].name : explicit[1];
  const at = { XYZ: 3, FitH: 2, FitBH: 2, FitR: 5 }[fit];
  const v = at === undefined ? undefined : explicit[at];
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

/**
 * Resolves a destination to {pageNum, pdfY, label}, or null.
 * @param {*} dest a name or an explicit destination array
 * @param {{numPages: number, lookupNamed: (name: string) => Promise<*>, pageIndexOf: (ref: object) => Promise<number>}} lib
 */
export async function resolveDestination(dest, lib) {
  if (dest === undefined || dest === null || dest === '') return null;
  const named = typeof dest === 'string';
  const explicit = named ? await lib.lookupNamed(dest) : dest;
  if (!Array.isArray(explicit) || !explicit.length) return null;
  const first = explicit[0];
  let index;
  if (typeof first === 'number') index = first;
  else if (first && typeof first === 'object') index = await lib.pageIndexOf(first);
  if (!Number.isInteger(index) || index < 0 || index >= lib.numPages) return null;
  const pageNum = index + 1;
  return { pageNum, pdfY: destinationPdfY(explicit), label: named ? dest : `p. ${pageNum}` };
}

/** The preview card's title for a target. */
export function previewTitle(target) {
  const generic = `p. ${target.pageNum}`;
  return target.label && target.label !== generic ? `p. ${target.pageNum}  ·  ${target.label}` : `Page ${target.pageNum}`;
}
