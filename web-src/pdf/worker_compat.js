// Evaluated before the parser, which relies on recent built-ins.
import { installCompat } from '../common/index.js';

installCompat(globalThis);
