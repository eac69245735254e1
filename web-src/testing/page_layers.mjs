// The page's areas and what each builds on, the one place that says how the
// areas stack: common < pdf < presenter < shell < latex, setup < styles,
// collab < ai. An area imports only what it builds on (directly or through
// another area it builds on); by name (shell/features.js) it also reaches
// the areas that build on it, whose functions plug into it. Areas that build
// on neither one nor the other do not reach each other at all.
export const AREA_BUILDS_ON = Object.freeze({
  common: [],
  pdf: ['common'],
  presenter: ['pdf'],
  shell: ['presenter'],
  latex: ['shell'],
  setup: ['shell'],
  styles: ['latex'],
  collab: ['latex'],
  ai: ['setup', 'styles'],
});

/** Every area `area` builds on, directly or through another. */
export function buildsOn(area) {
  const seen = new Set();
  const visit = (a) => {
    for (const below of AREA_BUILDS_ON[a] || []) {
      if (!seen.has(below)) {
        seen.add(below);
        visit(below);
      }
    }
  };
  visit(area);
  return seen;
}
