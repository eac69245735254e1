/**
 * The fixed texts of the PDF side's elements in both languages. Texts that
 * depend on state (history tooltips, the switches' tooltips, counts) are
 * drawn with their state instead.
 */
import { addElementTexts } from '../common/index.js';

export function addPdfElementTexts() {
  addElementTexts({
    btnPrevPage: { title: ['Previous page', '上一页'] },
    btnNextPage: { title: ['Next page', '下一页'] },
    pageInput: { title: ['Page number (Ctrl+G)', '页码 (Ctrl+G)'] },
    btnPdfFind: { title: ['Find in PDF (Ctrl+F)', '在 PDF 中查找 (Ctrl+F)'] },
    btnZoomOut: { title: ['Zoom out', '缩小'] },
    btnZoomIn: { title: ['Zoom in', '放大'] },
    btnFitWidth: { text: ['Fit', '适宽'], title: ['Fit page width', '适合页宽'] },
    btnAnnotate: { text: ['Box', '框选'] },
    btnHoverPreview: { text: ['Preview', '预览'] },
    btnClearSent: { text: ['Clear Sent', '清除已发送'], title: ['Remove the annotations the AI has handled (green)', '移除 AI 已处理的（绿色）批注'] },
    btnTogglePdfDrawer: { title: ['Open PDFs', '已打开的 PDF'] },
    btnPdfTabAdd: { text: ['+ Open PDF', '+ 打开 PDF'], title: ['Open another PDF beside this workspace', '在当前工作区旁再打开一个 PDF'] },
    btnClosePdfDrawer: { title: ['Close list', '收起列表'] },
    pdfFindInput: { placeholder: ['Find in PDF...', '在 PDF 中查找...'] },
    btnPdfFindCase: { title: ['Match case', '区分大小写'] },
    btnPdfFindPrev: { title: ['Previous match (Shift+Enter)', '上一个匹配 (Shift+Enter)'] },
    btnPdfFindNext: { title: ['Next match (Enter)', '下一个匹配 (Enter)'] },
    btnPdfFindClose: { title: ['Close (Esc)', '关闭 (Esc)'] },
    previewJumpBtn: { text: ['Jump ↗', '跳转 ↗'] },
    btnAnnCtxDelete: { text: ['Delete Annotation', '删除批注'] },
    btnAnnCtxView: { text: ['Show in Comments', '在批注列表中显示'] },
    btnComposerClose: { title: ['Close', '关闭'] },
    btnComposerSave: { text: ['Save', '保存'] },
    btnComposerSend: { text: ['Save & Send', '保存并发送'] },
    btnAutoReload: { text: ['Auto', '自动'] },
    btnSelHighlight: { text: ['Highlight', '高亮'] },
    btnSelComment: { text: ['Comment', '批注'] },
  });
}
