// The classic script at the top of the page head: it must run before any
// style sheet or library, so it is built as a self-contained function.
import { installCompat } from '../common/index.js';
import { installBootGuards } from './boot_guard.js';

installCompat(globalThis);
installBootGuards(globalThis, document);
