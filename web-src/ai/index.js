export { renderMath } from './katex.js';
