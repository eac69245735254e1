// The style assistant's worker: the prompt of the mode, one synthesis
// request, the outcome into the job record.

#include "style_assist/style_assist.h"

#include "ai/ai.h"
#include "common/backend_texts.h"
#include "state/ai_job.h"
#include "state/ids.h"
#include "state/text.h"
#include "styles/styles.h"

namespace styles {

namespace {

// Used only when the request has no title and the draft yields no name of its own.
constexpr std::string_view kDefaultName = "数学与学术写作准则";

constexpr std::string_view kPolishSystem =
    "You are an expert mathematical exposition and academic writing editor helping an author polish THEIR OWN "
    "handwritten writing style notes into a clear, structured, actionable Markdown Writing Style Guide (`.md`).\n"
    "\n"
    "Strict rules:\n"
    "- Stay 100% faithful to the author's original ideas, philosophy, tone, and any Q&A clarifications they "
    "provided. NEVER fabricate unrelated rules or generic textbook clichés that the author did not ask for.\n"
    "- Turn rough or colloquial sentences into crystal-clear, executable guidelines so an AI co-author can follow "
    "them without ambiguity when writing or revising LaTeX manuscripts.\n"
    "- Organize cleanly with Markdown headings (`# <Title>`, `## ...`) and concise numbered/bulleted rules. Only "
    "include brief Do / Don't contrasts when they directly illustrate the author's stated rule.\n"
    "- Preserve the primary language used by the author (e.g. Chinese explanations with exact math/LaTeX terms).\n"
    "- Output ONLY the clean Markdown document itself (start directly with `# `). Do NOT wrap the entire output in "
    "outer ```markdown fences and do NOT add conversational filler before or after.";

// The keys of this schema are the ones `parse_clarify_questions` looks for first, so a renamed key
// must change there too. The parser's limits (six questions, four options) are looser than the
// counts asked for here.
constexpr std::string_view kClarifySystem =
    "You are an insightful mathematical and academic writing editor interviewing the author to clarify their "
    "personal writing style rules. The author has written a draft of their writing preferences/principles. Do NOT "
    "rewrite their document yet, and do NOT invent preferences on their behalf.\n"
    "\n"
    "Your task:\n"
    "1. Spot 2 to 4 places in the author's draft where an instruction is slightly abstract, ambiguous, has unclear "
    "scope/boundaries, or could be executed in multiple ways when editing real papers/lecture notes (for example: "
    "scope of definitions vs lemmas, exact placement/length of proof roadmaps, notation/macro habits, or concrete "
    "examples).\n"
    "2. Formulate 2 to 4 concise, sharp clarifying questions in the same language as the author's draft (default "
    "Chinese if the draft is in Chinese), each paired with 2 to 3 short candidate preference chips the author can "
    "click OR override in their own words.\n"
    "3. Output ONLY a valid JSON object (no markdown fences, no extra prose outside JSON) matching this schema:\n"
    "{\"intro\":\"一句话简短总结作者已表达的核心思想，并引导确认细节：\",\"questions\":[{\"question\":\"具体澄清问题？\","
    "\"why\":\"一句话说明明确该点对后续改稿的作用\",\"options\":[\"候选偏好A\",\"候选偏好B\",\"候选偏好C\"]}]}";

// The newlines belong to the section itself, so an empty body leaves neither a bare heading nor
// extra blank lines in the prompt.
std::string section(std::string_view heading, const std::string& body) {
    if (body.empty()) return {};
    return "\n" + std::string(heading) + "\n" + body + "\n";
}

double now_or_zero() {
    const double now = state::now_secs();
    return now > 0 ? now : 0;
}

}  // namespace

std::string_view style_assist_system_text(std::string_view mode) {
    // Any mode other than "clarify" gets the polish text. The worker tests for "polish" instead;
    // the two agree because a start sets only these two modes.
    return mode == "clarify" ? kClarifySystem : kPolishSystem;
}

std::string style_assist_qa_text(const nlohmann::json& qa_pairs) {
    std::string text;
    if (!qa_pairs.is_array()) return text;
    std::size_t position = 0;
    for (const auto& pair : qa_pairs) {
        // Counted before any skip: with three pairs of which the second has no answer, the text is
        // numbered 1 and 3.
        ++position;
        if (!pair.is_object()) continue;
        // A missing key or a value that is not a string reads as empty, so one odd pair is skipped
        // instead of throwing at `get_ref`.
        const auto field = [&pair](const char* key) {
            const auto it = pair.find(key);
            return it != pair.end() && it->is_string() ? state::trim(it->get_ref<const std::string&>()) : std::string();
        };
        const auto question = field("question");
        const auto answer = field("answer");
        if (!question.empty() && !answer.empty())
            text += std::to_string(position) + ". 问题：" + question + "\n   作者回答：" + answer + "\n";
    }
    return text;
}

std::string style_assist_prompt(const StyleAssistRequest& request, std::string_view name) {
    const auto qa = section("AUTHOR'S CLARIFICATION Q&A ANSWERS:", request.qa_text);
    const auto hint = section("AUTHOR'S EXTRA INSTRUCTION / SUPPLEMENT:", request.hint);
    // The rules set the author's text apart from the instructions. With no answers and no hint,
    // one blank line separates the closing rule from the final instruction.
    const std::string draft_block = "\n---\n" + request.draft + "\n---\n" + qa + hint + "\n";
    if (request.mode == "clarify")
        return "STYLE TITLE: " + std::string(name) + "\n\nAUTHOR'S CURRENT DRAFT:" + draft_block +
               "Identify any remaining ambiguities or concrete execution choices and return the JSON clarifying "
               "questions.";
    return "TARGET DOCUMENT TITLE: `# " + std::string(name) + "`\n\nAUTHOR'S DRAFT NOTES / RULES:" + draft_block +
           "Now polish the author's draft (incorporating any Q&A answers and extra instructions above) into a clean, "
           "faithful, structured Markdown Writing Style Guide starting with `# " + std::string(name) + "`.";
}

// Called from the engine's callback while the request runs. An empty stream leaves the text
// already shown in place, and clarify mode shows no stream, since its raw reply is JSON meant for
// the parser.
void report_style_job_progress(state::AppState& app, bool polish, const std::string& stage, const std::string& stream) {
    app.style_job.with([&](state::AiJob& job) {
        job.stage = stage;
        if (polish && !stream.empty()) job.stream_text = ai::shown_stream_text(stream);
    });
}

void run_style_assist_job(StyleAssistRequest request) {
    // A given title wins; otherwise the name comes from the draft's heading or front matter. The
    // prompt uses it both as title and as the required first heading.
    const std::string name =
        request.title.empty() ? style_name_from_markdown(request.draft, kDefaultName) : request.title;
    const auto prompt = style_assist_prompt(request, name);
    const bool polish = request.mode == "polish";

    const fs::path library = request.state->data_dir / "writing_styles";
    std::error_code ec;
    // The error code overload keeps a failure here from throwing out of the worker, which would
    // leave the record at "running".
    fs::create_directories(library, ec);
    // The run id in the name gives each run its own folder, so removing it afterwards touches no
    // other run's files.
    const fs::path work_folder = library / (".assist_tmp_" + request.run_id);

    // The request is held by value, so its `state` pointer lasts for the whole function and this
    // reference, also captured by the progress callback, stays valid.
    auto& app = *request.state;
    const auto outcome = ai::synthesize_style_guide(
        app.data_dir, prompt, style_assist_system_text(request.mode), work_folder, request.stop_flag,
        [&app, polish](const std::string& stage, const std::string& stream) {
            report_style_job_progress(app, polish, stage, stream);
        });
    // Done for success and failure alike, and before the record shows the end of the run. A failed
    // removal is ignored.
    fs::remove_all(work_folder, ec);

    // Parsed before the record is locked, so the lock is held only for the field updates.
    std::string clarify_json;
    if (outcome.ok() && !state::is_blank(outcome.value().reply) && !polish) {
        try {
            clarify_json = nlohmann::json(parse_clarify_questions(outcome.value().reply)).dump();
        } catch (const nlohmann::json::exception&) {
            // `dump` throws on text that is not valid UTF-8. The job then still ends as "done",
            // with an empty object as its reply.
            clarify_json = "{}";
        }
    }

    // The outcome is written under one lock, so a poll cannot see "done" without the reply that
    // belongs to it. The streamed text is cleared because the final reply or the error takes its
    // place.
    app.style_job.with([&](state::AiJob& job) {
        job.stream_text.clear();
        job.finished_at = now_or_zero();
        // A reply of white space alone counts as a failure and gets its own message; otherwise the
        // error is the engine's.
        if (!outcome.ok() || state::is_blank(outcome.value().reply)) {
            job.status = "error";
            job.stage = "Failed";
            job.error = outcome.ok() ? std::string(common::texts::kStyleAssistEmptyReply.text) : outcome.message();
            return;
        }
        job.status = "done";
        job.stage = polish ? "已完成润色 ✓" : "已生成澄清问题 ✓";
        job.provider_used = outcome.value().usage_label;
        job.summary_short = request.mode;
        // The model may wrap the guide in a fence despite the instructions, so a wrapping one is
        // taken off. In clarify mode the reply is the normalized questions as JSON text, not what
        // the engine sent.
        job.reply_text = polish ? strip_markdown_fence(outcome.value().reply) : clarify_json;
    });
}

}  // namespace styles
