// The application script (served as /app.embedded.js). Its first statements
// install the page globals; then the workbench is built and started.
import { installPageGlobals, createWorkbench, installWorkbench } from './shell/index.js';
import { installLatexEditor } from './latex/index.js';

const { bridge } = installPageGlobals(globalThis);
const workbench = createWorkbench(globalThis, document, bridge);
installLatexEditor(workbench);
installWorkbench(workbench);
