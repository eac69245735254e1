// Library script of the index page: publishes PDF.js as `__PDFJS__`.
import * as pdfjs from 'pdfjs-dist';

globalThis.__PDFJS__ = pdfjs;
