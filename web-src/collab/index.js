export { collabLibrary, createSharedText } from './yjs.js';
