/**
 * The geometry of the PDF view as pure functions: zoom, page boxes and the
 * current page, jump offsets, page-fraction boxes of drawn regions and text
 * selections, screenshot crops, the text inside a region, and where the
 * floating cards open. Sizes are CSS pixels; PDF positions are points from
 * the page's top left.
 */

export const MIN_SCALE = 0.45;
export const MAX_SCALE = 3.5;
export const MIN_FIT_SCALE = 0.5;
export const MAX_FIT_SCALE = 3;
export const ZOOM_STEP = 1.15;
/** The page size assumed when a page's own size is unknown (US Letter). */
export const FALLBACK_PAGE_PT = Object.freeze({ width: 612, height: 792 });

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const round5 = (v) => Math.round(v * 1e5) / 1e5;

/** A zoom held in 0.45..3.5. */
export function clampScale(scale) {
  const n = Number(scale);
  return clamp(Number.isFinite(n) ? n : 1, MIN_SCALE, MAX_SCALE);
}

/**
 * The zoom that fits page 1's width into the viewer.
 * @param {number} viewerClientWidth
 * @param {number} basePageWidth
 */
export function fitWidthScale(viewerClientWidth, basePageWidth) {
  const available = Math.max(280, (Number(viewerClientWidth) || 0) - 36);
  const base = Number(basePageWidth) > 0 ? Number(basePageWidth) : 595;
  return clamp(available / base, MIN_FIT_SCALE, MAX_FIT_SCALE);
}

/** "{percent}%". */
export function zoomLabel(scale) {
  return Math.round(scale * 100) + '%';
}

/** A page box of the base size at a zoom, in whole pixels. */
export function pageBoxSize(baseWidth, baseHeight, scale) {
  return { width: Math.round(baseWidth * scale), height: Math.round(baseHeight * scale) };
}

/**
 * The pages whose boxes overlap the band that is rendered around the view:
 * 400 px above and 600 px below.
 * @param {{page: number, top: number, height: number}[]} boxes
 * @param {number} scrollTop
 * @param {number} viewerHeight
 * @returns {number[]}
 */
/**
 * A view that moves faster than this (CSS pixels per ms), or by a quarter
 * of its height or more from one scroll to the next, passes pages faster
 * than they can be drawn ahead of it. (The second rule holds on a slow
 * machine, whose long frames make any speed look low.)
 */
export const FLING_PX_PER_MS = 3;
export const FLING_VIEW_FRACTION = 0.25;
/** A scroll this long after the one before is a new start, not a move. */
export const SCROLL_SETTLED_MS = 200;

/**
 * One scroll of the viewer, given the one before ({at, top, fast}, or null
 * at first): whether the view is flung now. A jump is one fast step; a
 * fling is two or more in a row.
 * @param {{at: number, top: number, fast: boolean}|null} before
 * @param {number} at time in ms
 * @param {number} top scroll offset
 * @param {number} viewHeight
 * @returns {{at: number, top: number, fast: boolean, flung: boolean}}
 */
export function scrollStep(before, at, top, viewHeight) {
  const dt = before ? at - before.at : Infinity;
  const dy = before ? Math.abs(top - before.top) : 0;
  const fast = dt < SCROLL_SETTLED_MS && (dy / Math.max(1, dt) > FLING_PX_PER_MS || (viewHeight > 0 && dy >= viewHeight * FLING_VIEW_FRACTION));
  return { at, top, fast, flung: fast && !!before && before.fast };
}

export function pagesInRenderBand(boxes, scrollTop, viewerHeight) {
  const from = scrollTop - 400;
  const to = scrollTop + viewerHeight + 600;
  return boxes.filter((b) => b.top + b.height > from && b.top < to).map((b) => b.page);
}

/**
 * The page at the probe line (scrollTop + min(180, 0.3 × height)); boxes
 * count 10 px wider above and below. Null when none holds it.
 */
export function pageAtProbe(boxes, scrollTop, viewerHeight) {
  const probe = scrollTop + Math.min(180, 0.3 * viewerHeight);
  const hit = boxes.find((b) => probe >= b.top - 10 && probe <= b.top + b.height + 10);
  return hit ? hit.page : null;
}

/**
 * Where a jump lands: the offset of the target inside its page (its
 * viewport y held in 0..height − 20, 0 without one), the viewer's scroll
 * and the top of the arrival flash.
 * @param {number} boxTop
 * @param {number|null} viewportY
 * @param {number} viewportHeight
 */
export function jumpPlacement(boxTop, viewportY, viewportHeight) {
  const offset = typeof viewportY === 'number' && Number.isFinite(viewportY)
    ? clamp(viewportY, 0, Math.max(0, viewportHeight - 20)) : 0;
  return { offset, scrollTop: Math.max(0, boxTop + offset - 36), flashTop: Math.max(0, offset - 4) };
}

/**
 * The page number in a page field's text, clamped into the document; null
 * when it is not a whole number or there is no document.
 */
export function pageFromField(text, numPages) {
  const t = String(text === undefined || text === null ? '' : text).trim();
  if (!/^-?\d+$/.test(t) || !(numPages > 0)) return null;
  return clamp(parseInt(t, 10), 1, numPages);
}

/** True when a field's text names a page of the document as it is. */
export function isPageInRange(text, numPages) {
  const t = String(text === undefined || text === null ? '' : text).trim();
  if (!/^\d+$/.test(t)) return false;
  const n = parseInt(t, 10);
  return n >= 1 && n <= numPages;
}

/**
 * The box between the start of a drag and the pointer, both held inside
 * the page box.
 * @param {{x: number, y: number}} start relative to the page box
 * @param {{x: number, y: number}} now relative to the page box
 * @param {number} width page box width
 * @param {number} height page box height
 */
export function dragBox(start, now, width, height) {
  const x0 = clamp(start.x, 0, width);
  const y0 = clamp(start.y, 0, height);
  const x1 = clamp(now.x, 0, width);
  const y1 = clamp(now.y, 0, height);
  return { left: Math.min(x0, x1), top: Math.min(y0, y1), width: Math.abs(x1 - x0), height: Math.abs(y1 - y0) };
}

/** A drag starts drawing once the pointer is more than 4 px from the start. */
export function dragStarted(start, now) {
  return Math.hypot(now.x - start.x, now.y - start.y) > 4;
}

/** A drawn box counts when it is at least 10 × 10 px. */
export function isUsableRegion(box) {
  return box.width >= 10 && box.height >= 10;
}

/** A box in page pixels as a page-fraction box (not rounded). */
export function fractionOfBox(box, pageWidth, pageHeight) {
  return { x: box.left / pageWidth, y: box.top / pageHeight, w: box.width / pageWidth, h: box.height / pageHeight };
}

const sameLine = (a, b) => Math.abs(a.top - b.top) <= 0.55 * Math.min(a.height, b.height);

/**
 * The line boxes of a text selection as page fractions: the client boxes
 * clipped to the page, slivers dropped, sorted by line then left, merged
 * when they touch on one line, the first 40, rounded to 5 decimals.
 * @param {{left: number, top: number, width: number, height: number}[]} clientRects
 * @param {{left: number, top: number, width: number, height: number}} page the page box in client coordinates
 * @returns {{x: number, y: number, w: number, h: number}[]}
 */
export function selectionLineBoxes(clientRects, page) {
  const right = page.left + page.width;
  const bottom = page.top + page.height;
  const clipped = [];
  for (const r of clientRects) {
    const left = Math.max(r.left, page.left);
    const top = Math.max(r.top, page.top);
    const w = Math.min(r.left + r.width, right) - left;
    const h = Math.min(r.top + r.height, bottom) - top;
    if (w > 1.5 && h > 2) clipped.push({ left, top, width: w, height: h });
  }
  clipped.sort((a, b) => (sameLine(a, b) ? a.left - b.left : a.top - b.top));
  const merged = [];
  for (const r of clipped) {
    const prev = merged[merged.length - 1];
    if (prev && sameLine(prev, r) && r.left <= prev.left + prev.width + 10) {
      const l = Math.min(prev.left, r.left);
      const t = Math.min(prev.top, r.top);
      const rr = Math.max(prev.left + prev.width, r.left + r.width);
      const bb = Math.max(prev.top + prev.height, r.top + r.height);
      merged[merged.length - 1] = { left: l, top: t, width: rr - l, height: bb - t };
    } else {
      merged.push({ ...r });
    }
  }
  return merged.slice(0, 40).map((r) => ({
    x: round5(Math.max(0, (r.left - page.left) / page.width)),
    y: round5(Math.max(0, (r.top - page.top) / page.height)),
    w: round5(clamp(r.width / page.width, 0.008, 1)),
    h: round5(clamp(r.height / page.height, 0.008, 1)),
  }));
}

/** The whole selection's box as page fractions (x, y ≥ 0; w, h in 0.01..1). */
export function selectionRect(bounding, page) {
  return {
    x: Math.max(0, (bounding.left - page.left) / page.width),
    y: Math.max(0, (bounding.top - page.top) / page.height),
    w: clamp(bounding.width / page.width, 0.01, 1),
    h: clamp(bounding.height / page.height, 0.01, 1),
  };
}

/** Where the selection pill goes: above the selection's first line. */
export function selectionPillPosition(reference, bounding, windowWidth) {
  return {
    left: Math.max(12, Math.min(windowWidth - 115, reference.left + reference.width / 2 - 48)),
    top: Math.max(46, bounding.top - 34),
  };
}

/**
 * The crop of a rendered page canvas for a region's screenshot: the box
 * with a small margin, within the canvas, and the output size with its
 * longer side at most 1400 pixels. Null when the crop is under 4 pixels.
 * @param {number} W canvas width in device pixels
 * @param {number} H canvas height in device pixels
 * @param {{x: number, y: number, w: number, h: number}} box page fractions
 */
export function screenshotCrop(W, H, box) {
  const mx = Math.round(0.015 * W);
  const my = Math.round(0.012 * H);
  const sx = Math.max(0, Math.floor(box.x * W) - mx);
  const sy = Math.max(0, Math.floor(box.y * H) - my);
  const sw = Math.min(W - sx, Math.ceil(box.w * W) + 2 * mx);
  const sh = Math.min(H - sy, Math.ceil(box.h * H) + 2 * my);
  if (!(sw >= 4) || !(sh >= 4)) return null;
  const c = Math.min(1, 1400 / Math.max(sw, sh));
  return { sx, sy, sw, sh, outWidth: Math.max(1, Math.round(sw * c)), outHeight: Math.max(1, Math.round(sh * c)) };
}

/**
 * The text of the text-layer spans inside a region.
 * @param {{left: number, top: number, width: number, height: number, text: string,
 *   chars?: () => {left: number, width: number, height: number, text: string}[]}[]} spans client boxes
 * @param {{left: number, top: number, width: number, height: number}} region client box
 * @returns {string}
 */
export function textInRegion(spans, region) {
  const rRight = region.left + region.width;
  const rBottom = region.top + region.height;
  const s = Math.max(1, region.height);
  const pieces = [];
  for (const span of spans) {
    if (!(span.width > 0 && span.height > 0)) continue;
    const sRight = span.left + span.width;
    const sBottom = span.top + span.height;
    const hOver = Math.min(sRight, rRight) - Math.max(span.left, region.left);
    const vOver = Math.min(sBottom, rBottom) - Math.max(span.top, region.top);
    if (!(hOver > 2 && vOver > 2)) continue;
    const centre = span.top + span.height / 2;
    const inside = (centre >= region.top && centre <= rBottom) || vOver / Math.max(1, Math.min(span.height, s)) >= 0.48;
    if (!inside) continue;
    let text;
    let left;
    if (span.left >= region.left - 3 && sRight <= rRight + 3) {
      text = span.text;
      left = span.left;
    } else {
      const kept = (span.chars ? span.chars() : [])
        .filter((c) => c.width > 0 || c.height > 0)
        .filter((c) => {
          const mid = c.left + c.width / 2;
          return mid >= region.left - 1.5 && mid <= rRight + 1.5;
        });
      text = kept.map((c) => c.text).join('');
      left = kept.length ? kept[0].left : Math.max(span.left, region.left);
    }
    if (text.trim()) pieces.push({ top: span.top, height: span.height, left, text });
  }
  pieces.sort((a, b) => (Math.abs(a.top - b.top) > 6 ? a.top - b.top : a.left - b.left));
  let out = '';
  let lastTop = null;
  for (const p of pieces) {
    if (lastTop !== null && Math.abs(p.top - lastTop) > 8) out += '\n';
    else if (out && !out.endsWith(' ') && !p.text.startsWith(' ')) out += ' ';
    out += p.text;
    lastTop = p.top;
  }
  return out.trim().slice(0, 800);
}

/**
 * The PDF point (points from the page's top left) under a client position
 * on a page box shown at any size.
 * @param {{left: number, top: number, width: number, height: number}} box
 * @param {number} clientX
 * @param {number} clientY
 * @param {{width: number, height: number}} base page size in points
 * @returns {{x: number, y: number}|null}
 */
export function pdfPointFromClient(box, clientX, clientY, base) {
  if (!(box.width > 0 && box.height > 0)) return null;
  return { x: ((clientX - box.left) / box.width) * base.width, y: ((clientY - box.top) / box.height) * base.height };
}

/**
 * The point of an annotation that a source lookup asks about: the middle
 * of its first line box, else of its box, else of the page; in points.
 * @param {{rect?: object, rects?: object[]}} draft
 * @param {number} [baseWidth]
 * @param {number} [baseHeight]
 */
export function sourcePointOf(draft, baseWidth, baseHeight) {
  const r = (Array.isArray(draft.rects) && draft.rects.length ? draft.rects[0] : draft.rect) || { x: 0.5, y: 0.5, w: 0, h: 0 };
  const pw = baseWidth > 0 ? baseWidth : FALLBACK_PAGE_PT.width;
  const ph = baseHeight > 0 ? baseHeight : FALLBACK_PAGE_PT.height;
  return { x: (r.x + 0.5 * r.w) * pw, y: (r.y + 0.5 * r.h) * ph };
}

/** Where the composer card opens next to its anchor. */
export function composerPlacement(anchor, windowWidth, windowHeight) {
  const width = Math.min(360, windowWidth - 24);
  const a = anchor || { left: 80, top: 80, bottom: 120 };
  const left = Math.max(12, Math.min(windowWidth - width - 12, a.left));
  const top = windowHeight - a.bottom - 14 >= 240 ? a.bottom + 8 : Math.max(44, a.top - 260);
  return { left, top, width };
}

/** Where the link preview card opens next to a link. */
export function previewPlacement(link, windowWidth, windowHeight) {
  const width = Math.min(540, windowWidth - 24);
  let left = link.left - 24;
  if (left + width > windowWidth - 12) left = windowWidth - 12 - width;
  left = Math.max(12, left);
  const below = windowHeight - link.bottom - 12;
  const above = link.top - 12;
  const top = below >= 230 || below >= above ? link.bottom + 8 : Math.max(12, link.top - Math.min(350, above) - 8);
  return { left, top, width };
}

/** A menu at the pointer, kept 8 px inside the window on every side. */
export function menuPlacement(x, y, width, height, windowWidth, windowHeight) {
  return {
    left: Math.max(8, Math.min(x, windowWidth - width - 8)),
    top: Math.max(8, Math.min(y, windowHeight - height - 8)),
  };
}

/** The preview card's marker and scroll for a target's viewport y. */
export function previewMarker(viewportY, cssHeight) {
  if (typeof viewportY !== 'number' || !Number.isFinite(viewportY)) return { shown: false, top: 0, scrollTop: 0 };
  const y = clamp(viewportY, 0, Math.max(0, cssHeight - 24));
  return { shown: true, top: Math.max(0, y - 2), scrollTop: Math.max(0, y - 28) };
}

/** A box's position in percent of its page (3 decimals). */
export function percentBox(box) {
  const p = (v) => (Math.round(v * 100 * 1000) / 1000) + '%';
  return { left: p(box.x), top: p(box.y), width: p(box.w), height: p(box.h) };
}
