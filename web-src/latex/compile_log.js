/**
 * A compile result as the page shows it: the log drawer's summary, badge
 * and problem items, the editor's line diagnostics, and what a host
 * compile's answer leads to next.
 */

export const COMPILE_FAILED = Object.freeze({ ok: false, error: 'Compile failed', errors: [], warnings: [] });
export const LOG_TAIL_CHARS = 12000;

const list = (value) => (Array.isArray(value) ? value.filter((d) => d && typeof d === 'object') : []);
const seconds = (ms) => (Math.max(0, Number(ms) || 0) / 1000).toFixed(1);

/**
 * The drawer's texts and items, without markup.
 * @param {object|null} result lastCompile
 */
export function compileLogView(result) {
  if (!result) return { problemsCount: 0, summary: '', badge: { text: '', tone: '' }, items: [], clean: null, raw: '' };
  const errors = list(result.errors);
  const warnings = list(result.warnings);
  const n = errors.length + warnings.length;
  const engine = result.engine || 'pdflatex';
  const s = seconds(result.durationMs);
  const errorText = typeof result.error === 'string' ? result.error : '';
  const badge = result.ok
    ? { text: warnings.length ? String(warnings.length) : '', tone: warnings.length ? 'warn' : 'ok' }
    : { text: String(Math.max(1, errors.length)), tone: 'error' };
  const summary = result.ok ? `${engine} ✓ ${s}s` : errorText || `${engine} failed (${errors.length} error(s), ${s}s)`;
  const raw = (typeof result.logTail === 'string' && result.logTail) || errorText || '(empty log)';
  let items = [];
  let clean = null;
  if (errorText && !errors.length && !result.ok) {
    items = [{ severity: 'error', location: '', message: errorText }];
  } else if (n > 0) {
    items = [...errors.map((d) => item(d, 'error')), ...warnings.map((d) => item(d, 'warning'))];
  } else {
    clean = { engine, seconds: s };
  }
  return { problemsCount: n, summary, badge, items, clean, raw };
}

function item(d, severity) {
  const file = typeof d.file === 'string' ? d.file : '';
  const line = Number.isFinite(Number(d.line)) && Number(d.line) > 0 ? Math.floor(Number(d.line)) : null;
  const context = typeof d.context === 'string' ? d.context : '';
  return { severity, location: line === null ? file : `${file}:${line}`, message: String(d.message || ''), context, file, line: line || 1 };
}

/**
 * A source whose PDF could not be made, from an answer that opens a .tex
 * (open_local_tex_path, pick_local_file, the start payload): its path, its
 * path in the project and the compile's result; null for any other answer.
 * @param {object} sc structuredContent
 * @returns {{texPath: string, relPath: string, compile: object}|null}
 */
export function sourceWithoutPdf(sc) {
  if (!sc || typeof sc !== 'object' || typeof sc.texPath !== 'string' || !sc.texPath) return null;
  const compile = sc.compile && typeof sc.compile === 'object'
    ? sc.compile
    : { ...COMPILE_FAILED, error: typeof sc.error === 'string' ? sc.error : COMPILE_FAILED.error };
  return { texPath: sc.texPath, relPath: typeof sc.relPath === 'string' ? sc.relPath : '', compile };
}

/** A diagnostic's file as the project names it ("./a.tex" is "a.tex"). */
export function diagnosticFile(file) {
  return String(file || '').replace(/^\.\//, '');
}

/**
 * The editor diagnostics of the open file: whole lines, errors first.
 * @param {object|null} result lastCompile
 * @param {string|null} relPath the open file
 * @param {number} lineCount
 * @returns {Array<{line: number, severity: 'error'|'warning', message: string}>}
 */
export function editorDiagnostics(result, relPath, lineCount) {
  if (!result || !relPath) return [];
  const out = [];
  const add = (entries, severity) => {
    for (const d of list(entries)) {
      if (diagnosticFile(d.file) !== relPath) continue;
      const n = Number(d.line);
      const line = Number.isFinite(n) ? Math.min(Math.max(1, Math.floor(n)), Math.max(1, lineCount)) : 1;
      out.push({ line, severity, message: String(d.message || '') || 'LaTeX diagnostic' });
    }
  };
  add(result.errors, 'error');
  add(result.warnings, 'warning');
  return out;
}

/**
 * What follows a host compile: "show" the PDF (with the status), "missing"
 * TeX (offer the install), or "failed".
 * @param {object} result lastCompile
 */
export function hostCompileNext(result) {
  if (result.pdfUpdated || result.ok) {
    return result.ok
      ? { kind: 'show', status: ['Compiled ({s}s)', '编译完成（{s}s）'], seconds: seconds(result.durationMs), ms: 2200 }
      : { kind: 'show', status: ['Compiled with errors', '编译完成，但有错误'], ms: 2600 };
  }
  if (result.missingTex) return { kind: 'missing' };
  return { kind: 'failed' };
}

/**
 * The browser compile's diagnostics in the shape of the host's.
 * @param {Array<object>} diagnostics the engine's
 * @param {string} mainRel
 */
export function engineDiagnostics(diagnostics, mainRel) {
  const errors = [];
  const warnings = [];
  for (const d of list(diagnostics)) {
    const severity = String(d.severity || '').toLowerCase() === 'error' ? 'error' : 'warning';
    const line = Number(d.line);
    const entry = {
      severity,
      file: diagnosticFile(typeof d.file === 'string' && d.file ? d.file : mainRel),
      line: Number.isFinite(line) && line >= 1 ? Math.floor(line) : 1,
      message: String(d.message || ''),
    };
    (severity === 'error' ? errors : warnings).push(entry);
  }
  return { errors, warnings };
}
