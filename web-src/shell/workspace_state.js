/**
 * What the answers that open a workspace change in the state record, as
 * pure functions: each takes an answer and gives the fields to assign, so
 * the drawing code only assigns and draws.
 */
import { baseName, structuredOf, toolErrorText } from '../common/index.js';

const list = (value) => (Array.isArray(value) ? value : []);

/**
 * The fields a start payload sets; fields the payload lacks are left out.
 * @param {object} p the start payload (a folder payload or an opened PDF)
 * @param {object} editorPrefs the page's editor preferences before it
 * @returns {object}
 */
export function payloadFields(p, editorPrefs) {
  const fields = {};
  const wf = p.workspaceFolder;
  if (wf && typeof wf === 'object' && wf.path) {
    fields.workspaceFolder = { path: wf.path, name: wf.name, texFiles: list(wf.texFiles) };
  }
  if (Array.isArray(p.pdfs)) fields.pdfs = p.pdfs;
  if (Array.isArray(p.annotations)) fields.annotations = p.annotations;
  if (p.editorPrefs && typeof p.editorPrefs === 'object') fields.editorPrefs = { ...editorPrefs, ...p.editorPrefs };
  return fields;
}

/**
 * The outcome of open_local_folder: nothing to do (cancelled or failed), or
 * the folder's fields and the PDF to open with it.
 * @param {*} result the tool's answer
 * @returns {null|{fields: {workspaceFolder: object, pdfs: Array}, pdfPath: string}}
 */
export function folderOpened(result) {
  const sc = structuredOf(result);
  if (toolErrorText(result) || !sc.folderPath) return null;
  return {
    fields: {
      workspaceFolder: { path: sc.folderPath, name: sc.folderName, texFiles: list(sc.workspaceTexFiles) },
      pdfs: list(sc.pdfs),
    },
    pdfPath: typeof sc.path === 'string' ? sc.path : '',
  };
}

/**
 * The outcome of pick_local_file: nothing to do, or the single file's fields
 * and its path.
 * @param {*} result the tool's answer
 * @returns {null|{fields: object, pdfPath: string}}
 */
export function fileOpened(result) {
  const sc = structuredOf(result);
  if (toolErrorText(result) || !sc.path) return null;
  const fields = { workspaceFolder: null, pdfs: [{ path: sc.path, name: baseName(String(sc.path)), relPath: '' }] };
  if (Array.isArray(sc.annotations)) fields.annotations = sc.annotations;
  return { fields, pdfPath: String(sc.path) };
}
