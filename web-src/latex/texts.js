/**
 * The English and Chinese texts of the LaTeX editor's fixed elements, for
 * the language pass of the page (element id to text, tooltip and
 * placeholder pairs).
 */
import { addElementTexts } from '../common/index.js';

export const RECOMPILE_LABEL = ['Recompile', '编译'];
export const COMPILING_LABEL = ['Compiling…', '编译中…'];

/** Adds the rows once, when the area is installed. */
export function addLatexElementTexts() {
  addElementTexts({
    texFileSelect: { title: ['Switch project LaTeX file', '切换项目 LaTeX 文件'] },
    btnNewTexFile: { title: ['Create new .tex / .bib file', '新建 .tex / .bib 文件'] },
    btnSyncForward: { title: ['Sync LaTeX → PDF (Ctrl+Alt+J or double-click a line)', '源码 → PDF 定位（Ctrl+Alt+J 或双击行）'] },
    btnTexFind: { title: ['Find & Replace (Ctrl+F / Ctrl+H)', '查找与替换（Ctrl+F / Ctrl+H）'] },
    btnCompile: { text: RECOMPILE_LABEL, title: ['Save & Recompile (Ctrl+S)', '保存并编译（Ctrl+S）'] },
    btnToggleLogs: { title: ['Compile log & problems', '编译日志与问题'] },
    btnTexHistory: { title: ['File version snapshots & rollback', '文件版本快照与回滚'] },
    btnWordCount: { text: ['Words', '字数'], title: ['Word count of the active LaTeX file', '统计当前 LaTeX 文件正文字数'] },
    btnExportArxiv: {
      text: ['Export ZIP', '导出 ZIP'],
      title: ['Export clean arXiv / journal submission ZIP (strips .aux/.log/.synctex)', '导出纯净投稿 ZIP（自动清理辅助文件）'],
    },
    btnReloadDiskTex: { text: ['Reload Disk', '重新载入磁盘版'] },
    btnDismissDiskBanner: { text: ['Keep Mine', '保留当前编辑'] },
    tabLogRaw: { text: ['Raw Log', '原始日志'] },
    btnCloseLogDrawer: { title: ['Close', '关闭'] },
    btnProposals: { title: ['Review collaborator source edit proposals', '审阅协作者的源码修改建议'] },
    btnCloseProposalsModal: { title: ['Close', '关闭'] },
    btnCloseHistoryModal: { title: ['Close', '关闭'] },
    btnCloseNewTexModal: { title: ['Close', '关闭'] },
    btnCancelNewTex: { text: ['Cancel', '取消'] },
    newTexHint: {
      text: ['Enter a relative path inside the project (e.g. sections/intro.tex or refs.bib):', '输入项目内的相对路径（例如 sections/intro.tex 或 refs.bib）：'],
    },
    newTexPathInput: { placeholder: ['sections/new_section.tex', 'sections/new_section.tex'] },
    historyModalTitle: { text: ['Snapshots', '版本快照'] },
    btnFontDec: { title: ['Decrease (Ctrl+-)', '减小（Ctrl+-）'] },
    btnFontInc: { title: ['Increase (Ctrl+=)', '增大（Ctrl+=）'] },
    btnFontReset: { title: ['Reset to 14px (Ctrl+0)', '恢复为 14px（Ctrl+0）'] },
    editorCustomFontInput: { placeholder: ['e.g. Sarasa Mono SC, LXGW WenKai Mono', '例如 Sarasa Mono SC、LXGW WenKai Mono'] },
    shareModeLabel: { text: ['Collaborator access to the source', '协作者对源码的权限'] },
  });
}
