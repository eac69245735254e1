#pragma once
// The texts the back end words in Chinese only, each with a stable code the
// page translates by (web-src/common/backend_texts.js): an edit of a text
// keeps its translation. Answers carry the code beside the text, under the
// text's key with "Code" appended ("error" → "errorCode", "stage" →
// "stageCode"). A node test reads this table: every code here needs its
// translation there.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "common/result.h"

namespace common {

struct CodedText {
    std::string_view code;
    std::string_view text;
};

namespace texts {
// clang-format off
inline constexpr CodedText kNoAiEngine{"ai.noEngine", "尚未配置可用的 AI 引擎。可登录任意 CLI（Antigravity / Claude / Codex / Gemini / Custom CLI）或填入 API Key。"};
inline constexpr CodedText kAgyMissing{"ai.agyMissing", "Antigravity CLI (agy) 未安装。请点击“安装 / 登录 agy”或切换其他 CLI / API。"};
inline constexpr CodedText kClaudeCliMissing{"ai.claudeCliMissing", "未找到 Claude Code CLI (claude)。请点击设置中的“安装 / 登录 Claude CLI”或填写 claude 可执行文件路径。"};
inline constexpr CodedText kCodexCliMissing{"ai.codexCliMissing", "未找到 OpenAI Codex CLI (codex)。请点击设置中的“安装 / 登录 Codex CLI”或填写 codex 可执行文件路径。"};
inline constexpr CodedText kGeminiCliMissing{"ai.geminiCliMissing", "未找到 Google Gemini CLI (gemini)。请点击设置中的“安装 / 登录 Gemini CLI”或填写 gemini 可执行文件路径。"};
inline constexpr CodedText kCustomCliTemplateMissing{"ai.customCliTemplateMissing", "请在 AI Settings 中填写 Custom CLI 命令模板（如 `aider --yes --message-file {prompt_file}`）。"};
inline constexpr CodedText kStyleAssistBusy{"styleAssist.busy", "AI 正在处理当前风格草稿，请稍候或先点击停止。"};
inline constexpr CodedText kStyleAssistEmptyDraft{"styleAssist.emptyDraft", "请先在下方编辑框写下你的写作风格想法或初步准则（哪怕只有几句话），再让 AI 提问澄清或润色。"};
inline constexpr CodedText kStyleAssistStopped{"styleAssist.stopped", "已手动停止 AI 风格协助。"};
inline constexpr CodedText kStyleAssistEmptyReply{"styleAssist.emptyReply", "AI 返回了空内容，请重试。"};
inline constexpr CodedText kStyleAssistClarifying{"styleAssist.clarifying", "AI 正在审阅草稿并梳理需要澄清的细节..."};
inline constexpr CodedText kStyleAssistPolishing{"styleAssist.polishing", "AI 正在结合你的想法润色写作风格规范..."};
inline constexpr CodedText kStyleNoProject{"styles.noProject", "请先打开一个 LaTeX 项目或 PDF，才能在中间代码栏打开编辑。"};
inline constexpr CodedText kStyleEmptyMarkdown{"styles.emptyMarkdown", "写作风格 Markdown 内容不能为空。"};
// clang-format on
}  // namespace texts

inline constexpr CodedText kCodedTexts[] = {
    texts::kNoAiEngine,           texts::kAgyMissing,           texts::kClaudeCliMissing,
    texts::kCodexCliMissing,      texts::kGeminiCliMissing,     texts::kCustomCliTemplateMissing,
    texts::kStyleAssistBusy,      texts::kStyleAssistEmptyDraft, texts::kStyleAssistStopped,
    texts::kStyleAssistEmptyReply, texts::kStyleAssistClarifying, texts::kStyleAssistPolishing,
    texts::kStyleNoProject,       texts::kStyleEmptyMarkdown,
};

/// The code of a text of the table, "" for any other text. For records that
/// keep only the text (a job's stage and error), coded when they are answered.
inline std::string_view coded_text_code(std::string_view text) {
    for (const auto& t : kCodedTexts)
        if (t.text == text) return t.code;
    return {};
}

/// Adds "{key}Code" to an object record whose member `key` is a text of the
/// table; any other record is left as it is.
inline void add_text_code(nlohmann::json& record, std::string_view key) {
    if (!record.is_object()) return;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return;
    if (const auto code = coded_text_code(it->get_ref<const std::string&>()); !code.empty())
        record[std::string(key) + "Code"] = std::string(code);
}

/// A failure worded by the table: the text as the message, its code as
/// "errorCode" in the data the answer carries.
inline Error coded_error(const CodedText& t, nlohmann::json data = nlohmann::json::object()) {
    data["errorCode"] = std::string(t.code);
    return error_with_data(std::string(t.text), std::move(data));
}

}  // namespace common
