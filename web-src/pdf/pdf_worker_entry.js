// The PDF.js parser as a module worker of its own. The page's boot script
// does not run in a worker, so the worker installs the same fills first.
// The export serves PDF.js's same-thread fallback when no worker can start.
import './worker_compat.js';

export { WorkerMessageHandler } from 'pdfjs-dist/build/pdf.worker.mjs';
