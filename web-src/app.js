// The application script (served as /app.embedded.js). Its first statements
// install the page globals; then the start-up sequence runs.
import { installPageGlobals, createWorkbenchState, startWorkbench } from './shell/index.js';

const { bridge } = installPageGlobals(globalThis);
const ctx = { g: globalThis, doc: document, state: createWorkbenchState(), bridge };
startWorkbench(ctx);
