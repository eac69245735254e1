// The application script (served as /app.embedded.js). Its first statements
// install the page globals; then the workbench is built, the LaTeX editor,
// the AI area, the set-up and the writing-style areas plug in, and the
// workbench starts.
import { installPageGlobals, createWorkbench, installWorkbench } from './shell/index.js';
import { installLatexEditor } from './latex/index.js';
import { installAiArea } from './ai/index.js';
import { installSetupArea } from './setup/index.js';
import { installStylesArea } from './styles/index.js';
import { installCollabArea } from './collab/index.js';

const { bridge } = installPageGlobals(globalThis);
const workbench = createWorkbench(globalThis, document, bridge);
installLatexEditor(workbench);
installAiArea(workbench);
installSetupArea(workbench);
installStylesArea(workbench);
installCollabArea(workbench);
installWorkbench(workbench);
