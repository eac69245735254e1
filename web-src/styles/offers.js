// The names the writing-style area offers the other areas through the feature registry
// (shell/features.js), each provided when the area installs.
// web-src/testing/features.test.mjs holds this list to the provide calls and
// to the names the page calls.
export const OFFERS = Object.freeze([
  'openStyleDialog', 'closeStyleDialog', 'applyStylesState', 'selectStyleProfile',
  'startNewStyleDraft', 'saveStyleProfile',
]);
