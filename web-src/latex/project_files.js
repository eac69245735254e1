/**
 * The project files of the code pane as data: the file list's fields, the
 * file select's options, what a read or a write answer means for the
 * editor record, and the path a new file is created under.
 */

export const NO_SOURCE_TEXT = '% No .tex source file found in this PDF folder.';
export const NEW_FILE_CONTENT = '% New LaTeX file\n';

const baseOf = (rel) => String(rel).split('/').pop();
const folderOf = (rel) => {
  const parts = String(rel).split('/');
  parts.pop();
  return parts.join('/');
};

/**
 * The editor fields a `list_tex_files` answer sets.
 * @param {object} sc structuredContent
 */
export function fileListFields(sc) {
  return {
    hasTex: !!sc.hasTex,
    projectRoot: typeof sc.projectRoot === 'string' && sc.projectRoot ? sc.projectRoot : null,
    projectRootName: typeof sc.projectRootName === 'string' ? sc.projectRootName : '',
    mainTex: typeof sc.mainTex === 'string' && sc.mainTex ? sc.mainTex : null,
    files: Array.isArray(sc.files) ? sc.files.filter((f) => f && typeof f.relPath === 'string') : [],
  };
}

/**
 * The file to open after a list: null to keep the open one.
 * @param {{files: Array<{relPath: string}>, mainTex: (string|null), relPath: (string|null)}} editor
 * @param {boolean} preserveOpenFile
 * @returns {string|null}
 */
export function fileToOpen(editor, preserveOpenFile) {
  if (!editor.files.length) return null;
  if (preserveOpenFile && editor.relPath && editor.files.some((f) => f.relPath === editor.relPath)) return null;
  return editor.mainTex || editor.files[0].relPath;
}

/**
 * @param {Array<{relPath: string, isMain?: boolean}>} files
 * @param {string|null} openRel
 * @param {boolean} dirty
 * @returns {{disabled: boolean, options: Array<{value: string, text: string, title: string, selected: boolean}>}}
 */
export function fileSelectOptions(files, openRel, dirty) {
  if (!files.length) return { disabled: true, options: [{ value: '', text: '(No .tex files found)', title: '', selected: true }] };
  const counts = new Map();
  for (const f of files) counts.set(baseOf(f.relPath), (counts.get(baseOf(f.relPath)) || 0) + 1);
  return {
    disabled: false,
    options: files.map((f) => {
      const base = baseOf(f.relPath);
      let text = base;
      if (counts.get(base) > 1 && folderOf(f.relPath)) text += ' · ' + folderOf(f.relPath);
      if (f.isMain) text += ' ★';
      if (f.relPath === openRel && dirty) text += ' ●';
      return { value: f.relPath, text, title: f.relPath, selected: f.relPath === openRel };
    }),
  };
}

/**
 * The relative path typed into the new-file dialog, or '' for none.
 * @param {string} input
 */
export function newFileRelPath(input) {
  return String(input || '').trim().replace(/\\/g, '/').replace(/^\/+/, '');
}

/**
 * What a `read_tex_file` answer means: an error text, or the fields it sets.
 * @param {object} answer the ToolResult
 * @param {(answer: object) => string} errorText
 */
export function readOutcome(answer, errorText) {
  const sc = answer && typeof answer.structuredContent === 'object' && answer.structuredContent;
  const error = !sc ? 'Could not read file' : errorText(answer);
  if (error) return { error: error === 'Tool failed' || error === 'No answer' ? 'Could not read file' : error };
  return {
    fields: {
      relPath: typeof sc.relPath === 'string' ? sc.relPath : null,
      diskContent: typeof sc.content === 'string' ? sc.content : '',
      diskHash: typeof sc.hash === 'string' ? sc.hash : '',
      mtime: Number(sc.mtime) || 0,
    },
    projectLabels: Array.isArray(sc.projectLabels) ? sc.projectLabels : null,
    bibKeys: Array.isArray(sc.bibKeys) ? sc.bibKeys : null,
  };
}

/**
 * What a `write_tex_file` answer means: "conflict", "saved" with the new
 * disk fields, or "failed" with the message to show.
 * @param {object} answer
 * @param {(answer: object) => string} errorText
 */
export function writeOutcome(answer, errorText) {
  const sc = (answer && answer.structuredContent) || {};
  if (sc.conflict) return { kind: 'conflict' };
  if (sc.saved) return { kind: 'saved', diskHash: typeof sc.hash === 'string' ? sc.hash : '', mtime: Number(sc.mtime) || 0, relPath: sc.relPath };
  const text = errorText(answer);
  return { kind: 'failed', message: text && text !== 'Tool failed' && text !== 'No answer' ? text : 'Save failed' };
}
