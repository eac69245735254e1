// Built as its own module script; "./app.embedded.js" stays a separate file
// so a live override can take its place.
import { runBootModule } from './boot_module.js';

runBootModule({
  global: globalThis,
  document,
  importModule: (url) => import(/* live override */ url),
  importEmbedded: () => import('./app.embedded.js'),
  urls: URL,
  Blob,
});
