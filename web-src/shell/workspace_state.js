/**
 * What the answers that open or close a workspace change in the state
 * record, as pure functions: each gives the fields to assign, so the
 * drawing code only assigns them and draws.
 */
import { baseName, structuredOf, toolErrorText } from '../common/index.js';

const list = (value) => (Array.isArray(value) ? value : []);

/**
 * The fields a start payload sets; fields the payload lacks are left out.
 * `editorPrefs` is the page's editor preferences with the payload's laid
 * over them.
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
  if (typeof p.shareMode === 'string') fields.shareMode = p.shareMode;
  if (p.editorPrefs && typeof p.editorPrefs === 'object') fields.editorPrefs = { ...editorPrefs, ...p.editorPrefs };
  return fields;
}

/**
 * What the page shows for the first payload: its error, the source whose
 * PDF could not be made, the PDF to open (at a page when it names a whole
 * number), or the empty notice.
 * @param {object} p the start payload
 * @returns {{kind: 'error', text: string}|{kind: 'source'}|{kind: 'open', path: string, page?: number}|{kind: 'empty'}}
 */
export function initialView(p) {
  if (typeof p.error === 'string' && p.error && typeof p.texPath === 'string' && p.texPath) return { kind: 'source' };
  if (typeof p.error === 'string' && p.error) return { kind: 'error', text: p.error };
  if (typeof p.path === 'string' && p.path) {
    const page = Number(p.page);
    return { kind: 'open', path: p.path, page: p.page !== null && Number.isInteger(page) ? page : undefined };
  }
  return { kind: 'empty' };
}

/**
 * The centre notice when no PDF is shown: [English, Chinese] heading and line.
 * @param {null|{name?: string, texFiles?: Array}} folder
 * @param {string} [sourceName] the document when it is a source whose PDF could not be made
 */
export function emptyNoticeText(folder, sourceName = '') {
  if (sourceName) {
    return {
      heading: [`The PDF of ${sourceName} could not be made`, `无法生成 ${sourceName} 的 PDF`],
      line: ['Fix the errors listed under Problems, then press ▶ Recompile.', '请修正“问题”中列出的错误，然后点击 ▶ 编译。'],
    };
  }
  if (!folder) {
    return { heading: ['No PDF selected', '未选择 PDF'], line: ['Open a local file or folder to get started.', '打开本地文件或文件夹即可开始。'] };
  }
  const n = list(folder.texFiles).length;
  const name = folder.name || 'Folder';
  return {
    heading: [`Opened folder: ${name}`, `已打开文件夹：${folder.name || '文件夹'}`],
    line: n > 0
      ? [`${n} LaTeX source file(s) found and 0 PDFs. Select a file from Files, or open another file/folder.`,
        `找到 ${n} 个 LaTeX 源文件，没有 PDF。请在“文件”中选择文件，或打开其他文件/文件夹。`]
      : ['No PDF or LaTeX files in this folder yet. Open a file or another folder.', '此文件夹中还没有 PDF 或 LaTeX 文件。请打开文件或其他文件夹。'],
  };
}

/**
 * The outcome of open_local_folder.
 * @param {*} result the tool's answer
 * @returns {{kind: 'none'}|{kind: 'error', text: string}|
 *   {kind: 'opened', fields: object, pdfPath: string, folderName: string, texCount: number, firstTex: (object|null)}}
 */
export function folderOpened(result) {
  const sc = structuredOf(result);
  if (!result || sc.cancelled === true && !sc.error) return { kind: 'none' };
  const error = toolErrorText(result);
  if (error) return { kind: 'error', text: error };
  if (!sc.folderPath) return { kind: 'none' };
  const texFiles = list(sc.workspaceTexFiles);
  return {
    kind: 'opened',
    fields: {
      workspaceFolder: { path: sc.folderPath, name: sc.folderName, texFiles },
      activeAiThreadId: '',
      pdfs: list(sc.pdfs),
    },
    pdfPath: typeof sc.path === 'string' ? sc.path : '',
    folderName: typeof sc.folderName === 'string' ? sc.folderName : '',
    texCount: texFiles.length,
    firstTex: texFiles[0] || null,
  };
}

/**
 * The outcome of pick_local_file.
 * @param {*} result the tool's answer
 * @param {boolean} keepWorkspace
 * @param {boolean} hasFolder a workspace folder is open
 * @returns {{kind: 'none'}|{kind: 'error', text: string}|{kind: 'source', sc: object}|{kind: 'opened', path: string, name: string,
 *   pdfs: (Array|undefined), annotations: (Array|undefined), isPdf: boolean}}
 */
export function fileOpened(result, keepWorkspace = false, hasFolder = false) {
  const sc = structuredOf(result);
  if (!result || sc.cancelled === true && !sc.error) return { kind: 'none' };
  const error = toolErrorText(result);
  if (error && typeof sc.texPath === 'string' && sc.texPath) return { kind: 'source', sc };
  if (error) return { kind: 'error', text: error };
  if (!sc.path) return { kind: 'none' };
  const path = String(sc.path);
  const name = baseName(path);
  let pdfs;
  if (!keepWorkspace) pdfs = [{ path, name, relPath: name }];
  else if (Array.isArray(sc.pdfs) && !hasFolder) pdfs = sc.pdfs;
  return {
    kind: 'opened', path, name, pdfs,
    annotations: Array.isArray(sc.annotations) ? sc.annotations : undefined,
    isPdf: /\.pdf$/i.test(path),
  };
}

/** The fields forgotten before another workspace is shown. */
export function newWorkspaceFields() {
  return {
    openPdfTabs: [], activePdfTabId: '', path: '', pdfDoc: null, numPages: 0, currentPage: 1, pdfs: [],
  };
}

/** The editor's project fields, forgotten with the workspace. */
export function clearedEditorProject(editor) {
  return {
    ...editor, projectRoot: null, projectRootName: '', files: [], mainTex: null, relPath: null,
    diskContent: '', diskHash: '', dirty: false,
  };
}

/** The fields a closed workspace folder leaves. */
export function closedFolderFields() {
  return {
    workspaceFolder: null, pdfs: [], path: '', pdfDoc: null, numPages: 0, annotations: [], activeAiThreadId: '',
    aiThreads: [], aiProjectFolder: '', aiProjectName: '', openPdfTabs: [], activePdfTabId: '',
  };
}

/** The status after closing a folder: [English, Chinese]. */
export function closedFolderMessage(name) {
  return name ? [`Closed folder: ${name}`, `已关闭文件夹：${name}`] : ['Closed current folder', '已关闭当前文件夹'];
}

/** The status after opening a folder without a PDF: [English, Chinese, ms]. */
export function openedFolderMessage(name, texCount) {
  if (texCount > 0) {
    return [`Opened folder ${name} (${texCount} source file(s), 0 PDFs)`, `已打开文件夹 ${name}（${texCount} 个源文件，0 个 PDF）`, 3000];
  }
  return [`Opened empty folder: ${name}`, `已打开空文件夹：${name}`, 2400];
}
