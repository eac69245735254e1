/**
 * The fixed texts of the AI area's elements in both languages. Texts that
 * depend on state (the drawer toggle, the status label, counts, the send
 * and stop buttons while a job runs) are drawn with their state instead.
 */
import { addElementTexts } from '../common/index.js';

export function addAiElementTexts() {
  addElementTexts({
    btnAiFontDec: { title: ['Smaller AI chat text', '缩小 AI 对话字号'] },
    btnAiFontInc: { title: ['Larger AI chat text', '放大 AI 对话字号'] },
    btnAiHeadNew: { text: ['+ New', '+ 新对话'], title: ['Start a new AI conversation', '开始新的 AI 对话'] },
    btnAiThreadAdd: { text: ['+ New Chat', '+ 新对话'] },
    btnCloseAiDrawer: { title: ['Hide conversations list', '隐藏对话列表'] },
    aiChatInput: {
      placeholder: ['Ask AI about the paper, create a LaTeX project, or edit .tex... (Enter send, Shift+Enter newline)',
        '向 AI 提问、创建 LaTeX 项目或修改 .tex...（Enter 发送，Shift+Enter 换行）'],
    },
    btnSendAiChat: { text: ['Send', '发送'] },
    btnStopAiChat: { text: ['■ Stop', '■ 停止'], title: ['Stop the running AI job', '停止正在运行的 AI 任务'] },
    btnAiChatSettings: { text: ['⚙ Settings', '⚙ 设置'], title: ['AI engine & model settings', 'AI 引擎与模型设置'] },
    btnAiQuickReview: {
      text: ['💡 Review', '💡 审阅'],
      title: ['Ask the AI for numbered suggestions on the paper, to apply yourself', '让 AI 给出编号的修改建议，由你自己修改'],
    },
    aiEffortSelect: { title: ['AI reasoning speed / depth (agy --effort)', 'AI 推理速度 / 深度（agy --effort）'] },
    btnAiSelQuote: { text: ['💬 Quote', '💬 引用'], title: ['Quote this excerpt in your next message', '在下一条消息中引用这段内容'] },
    btnAiSelNote: { text: ['✎ Note', '✎ 笔记'], title: ['Attach a note to this excerpt', '给这段内容添加笔记'] },
    btnAiSelCopy: { text: ['📋 Copy LaTeX', '📋 复制 LaTeX'], title: ['Copy as clean LaTeX (formulas as $...$)', '复制为纯净 LaTeX（公式写成 $...$）'] },
    aiNotePopoverTitle: { text: ['✎ Note on AI Reply', '✎ AI 回复笔记'] },
    aiNotePopoverHint: { text: ['Ctrl+Enter to save', 'Ctrl+Enter 保存'] },
    aiNotePopoverInput: { placeholder: ['Write your question, note, or edit instruction...', '写下你的问题、笔记或修改要求...'] },
    btnAiNoteCancel: { text: ['Cancel', '取消'] },
    btnAiNoteSave: { text: ['Save Note', '保存笔记'] },
    btnAiNoteSaveSend: { text: ['Save & Send', '保存并发送'] },
    btnProjNewProject: { text: ['+ New Project', '+ 新建项目'] },
    btnProjOpenFolder: { text: ['Open Folder', '打开文件夹'] },
    btnProjOpenFile: { text: ['Open PDF', '打开 PDF'] },
    btnAddProjTag: { title: ['New project tag', '新建项目标签'] },
    projSearchInput: { placeholder: ['Search in your projects...', '搜索你的项目...'] },
    btnHomeSettings: { text: ['⚙ Settings', '⚙ 设置'] },
    btnHomeSideFeedback: { text: ['✉ Send Feedback', '✉ 问题反馈'] },
    btnOpenFeedback: { title: ['Send Feedback / Report a Bug', '问题反馈 / 报告 Bug'] },
    btnCloseFeedbackModal: { title: ['Close', '关闭'] },
  });
}
