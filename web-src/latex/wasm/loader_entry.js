// Inline script of the index page: the in-page TeX engine's loader as
// `__WASMTEX__`. Its own source text, for the compile worker, is added
// beside it by the build as `__WASMTEX_MOD_SRC__`.
import * as loader from './loader.js';

globalThis.__WASMTEX__ = loader;
