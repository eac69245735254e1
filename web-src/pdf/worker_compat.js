// Evaluated before the parser, which relies on recent built-ins.
import { installCompat } from '../shell/compat.js';

installCompat(globalThis);
