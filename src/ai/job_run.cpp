// The body of one AI job: the engine run through the engine table, then
// what the reply changes (snapshots, writes, recompile), the usage, the
// assistant message and the finished job record.

#include <algorithm>
#include <cstdio>

#include "ai/chat.h"
#include "ai/chat_store.h"
#include "ai/edit_blocks.h"
#include "ai/engine_table.h"
#include "ai/job.h"
#include "ai/usage.h"
#include "annotations/annotations.h"
#include "latex/latex.h"
#include "state/beneath.h"
#include "state/ids.h"
#include "state/json_io.h"
#include "state/paths.h"
#include "state/text.h"

namespace ai {

using json = nlohmann::json;

namespace {

// The limit finish_ai_job puts on the reply text before finish stores it, in the chat message and
// the job record alike.
constexpr std::size_t kReplyChars = 24000;

// The separator goes only between parts: "a" and "b" with "; " give "a; b", and an empty list
// gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// A run without usage gives JSON null instead of an object of zeros. In the same way an unknown
// cost becomes null, which keeps it apart from a cost of 0.
json usage_json(const std::optional<cli_providers::UsageRecord>& usage) {
    if (!usage) return nullptr;
    return json{{"inputTokens", usage->input_tokens},
                {"cacheReadTokens", usage->cache_read_tokens},
                {"cacheWriteTokens", usage->cache_write_tokens},
                {"outputTokens", usage->output_tokens},
                {"cacheHitPct", cache_hit_pct(usage->cache_read_tokens, usage->input_tokens)},
                {"model", usage->model},
                {"costUsd", usage->cost_usd ? json(*usage->cost_usd) : json(nullptr)}};
}

// A command-line engine edited files in place: in propose mode its edits are
// undone from the bytes it replaced, otherwise those bytes are kept as snapshots.
void settle_engine_edits(const JobRun& run, const std::map<std::string, std::string>& before) {
    const auto& req = run.request;
    if (run.apply_mode == "propose") {
        const auto root = project_root_of(req.target);
        for (const auto& [rel, bytes] : before) (void)state::write_file_atomic_beneath(root, rel, bytes);
    } else if (state::is_file(req.target)) {
        // The files keep the engine's text here; only the bytes it replaced are recorded, one
        // snapshot per file.
        for (const auto& [rel, bytes] : before) latex::record_tex_snapshot(*req.app, req.target, rel, 0, bytes, "before_ai", "ai");
    }
}

// Returns "{relPath}: {reason}" for every file that could not be written, so
// that the job does not report an edit the disk never received.
std::vector<std::string> write_reply_edits(const JobRun& run, std::map<std::string, FileEdit>& edits) {
    const auto& req = run.request;
    std::vector<std::string> failed;
    const auto root = latex::find_project_main_tex(req.target).project_dir;
    // The loop header has no increment because erase already returns the next entry; advancing
    // again would skip a file.
    for (auto it = edits.begin(); it != edits.end();) {
        const auto& [rel, edit] = *it;
        const auto resolved = latex::resolve_rel_path(root, rel, latex::PROJECT_TEXT_EXTENSIONS, false);
        if (!resolved.ok()) {
            ++it;
            continue;
        }
        // Recorded ahead of the write, with the text the edit was computed from, so the old
        // content is on record by the time the file is replaced.
        latex::record_tex_snapshot(*req.app, req.target, resolved->rel_path, 0, edit.before, "before_ai", "ai");
        // Beneath the project folder: the checked name must not lead outside
        // through a folder swapped for a link meanwhile.
        if (auto written = state::write_file_atomic_beneath(resolved->root, resolved->rel_path, edit.after); !written) {
            // The name is a reference into the map entry, so the message has to be built before
            // the entry is erased.
            failed.push_back(rel + ": " + written.message());
            // finish_ai_job builds its list of changed files from this map, so erasing the entry
            // is what keeps an unwritten file out of that list.
            it = edits.erase(it);
            continue;
        }
        ++it;
    }
    return failed;
}

// Collects the string ids of the request's annotations and passes over entries of any other shape.
// A target that is not a file ends it without marking anything.
void mark_annotations_sent(const ChatJobRequest& req) {
    std::vector<std::string> ids;
    if (req.annotations.is_array())
        for (const auto& a : req.annotations)
            if (a.is_object() && a.contains("id") && a["id"].is_string()) ids.push_back(a["id"].get<std::string>());
    // An empty list would mark every annotation of the PDF.
    if (ids.empty() || !state::is_file(req.target)) return;
    // A record beside the chat's answer, which stands without it.
    if (auto marked = annotations::mark_sent(*req.app, req.target, ids); !marked)
        std::fprintf(stderr, "kestrova: annotations not marked as sent: %s\n", marked.message().c_str());
}

// Closes a successful job in two steps: the assistant message goes into the chat first, and only
// then does the job record turn to done. The text arrives already cut to its limit, and both
// records get the same text, summary and file list.
void finish(const JobRun& run, const EngineOutcome& outcome, const std::vector<std::string>& changed,
            const std::string& summary, const std::string& text) {
    const auto& req = run.request;
    json message = {{"id", record_id("msg_", chat_now())},
                    {"role", "assistant"},
                    {"text", text},
                    {"summary", summary},
                    {"changedFiles", changed},
                    {"provider", run.usage_label},
                    {"usage", usage_json(outcome.usage)},
                    {"ts", chat_now()}};
    record_chat_reply(*req.app, req.project_root, req.target, req.thread_id, std::move(message), outcome.agy_conversation_id,
                      outcome.claude_session_id, outcome.codex_thread_id);
    edit_job_record(*req.app, req.thread_id, [&](state::AiJob& job) {
        job.status = "done";
        job.stage = "Completed";
        job.changed_files = changed;
        job.summary_short = summary;
        job.reply_text = text;
        // The finished text now stands in reply_text, so the partial stream is dropped.
        job.stream_text.clear();
        job.finished_at = chat_now();
    });
}

}  // namespace

// A folder target is its own project root; for a file, the root is the folder of the main TeX file
// found for it. Both come back in canonical or absolute form.
fs::path project_root_of(const fs::path& target) {
    if (state::is_dir(target)) return state::canonical_or_absolute(target);
    return state::canonical_or_absolute(latex::find_project_main_tex(target).project_dir);
}

// Takes one of two routes. If the engine replaced files itself, its edits are settled and the
// whole reply is prose; otherwise the reply is searched for edit blocks, which are applied in
// memory and then written unless the mode is propose. Both routes meet at the list of changed
// files, which decides between a plain answer and a recompile.
common::Status finish_ai_job(const JobRun& run, const EngineOutcome& outcome) {
    const auto& req = run.request;
    std::map<std::string, FileEdit> edits;
    std::string reply_text;
    if (!outcome.pre_run_texts.empty()) {
        settle_engine_edits(run, outcome.pre_run_texts);
        reply_text = state::trim(outcome.reply);
    } else {
        auto parsed = parse_edit_blocks(outcome.reply);
        reply_text = std::move(parsed.prose);
        if (!parsed.blocks.empty()) {
            auto applied = apply_edit_blocks(req.target, parsed.blocks);
            // Fails only when no block at all could be applied. With three blocks of which one
            // matches, the job goes on with that one. Nothing has been written yet at this point.
            if (applied.edits.empty() && !applied.errors.empty()) return common::Error{join(applied.errors, "; ")};
            edits = std::move(applied.edits);
        }
    }
    std::vector<std::string> unwritten;
    if (!edits.empty() && run.apply_mode != "propose") {
        unwritten = write_reply_edits(run, edits);
        // The map was not empty before, so being empty now means each of its writes failed. The
        // job still goes on if the engine reported changed files of its own.
        if (edits.empty() && outcome.changed_files.empty()) return common::Error{"Could not write " + join(unwritten, "; ")};
    }
    // Placed after the last error return, so annotations of a job that fails above are not marked
    // as sent.
    mark_annotations_sent(req);

    std::vector<std::string> changed;
    // This loop and the next cannot name the same file twice, since edits are filled only when
    // there are no pre-run texts. The engine's own list may overlap or repeat, hence the search
    // there: a.tex from the edits plus a.tex and b.tex from the engine give a.tex, b.tex.
    for (const auto& [rel, _] : edits) changed.push_back(rel);
    for (const auto& [rel, _] : outcome.pre_run_texts) changed.push_back(rel);
    for (const auto& rel : outcome.changed_files)
        if (std::find(changed.begin(), changed.end(), rel) == changed.end()) changed.push_back(rel);
    std::sort(changed.begin(), changed.end());

    record_ai_call(*req.app, run.provider_id, run.display_name, run.model, outcome.usage);

    // A plain answer: no file is named as changed, so there is nothing to recompile.
    if (edits.empty() && outcome.pre_run_texts.empty() && changed.empty()) {
        const auto summary = "AI (" + run.usage_label + (req.review_mode == "suggest" ? ") suggestions ready ✓" : ") replied ✓");
        finish(run, outcome, {}, summary, state::utf8_prefix(reply_text, kReplyChars));
        return {};
    }

    std::string suffix = " ✓";  // nothing to recompile without a PDF or source file
    if (state::is_file(req.target)) {
        set_job_stage(*req.app, req.thread_id, "Recompiling PDF...");
        // A failed compile changes only the suffix; the edits stay and the job still ends as done.
        const auto compiled = latex::compile_project(req.target, "auto", "");
        suffix = compiled.ok ? " & recompiled ✓" : " (compile had errors — check Logs)";
    }
    // With main.tex changed and a good compile this reads "AI (label) edited main.tex & recompiled
    // ✓". Files whose write failed follow with their reasons.
    auto summary = "AI (" + run.usage_label + ") edited " + join(changed, ", ") + suffix;
    if (!unwritten.empty()) summary += " — not written: " + join(unwritten, "; ");
    // A reply made of edit blocks alone leaves no prose, so the summary stands in as the message
    // text.
    finish(run, outcome, changed, summary, reply_text.empty() ? summary : state::utf8_prefix(reply_text, kReplyChars));
    req.app->quota_cache.set(std::nullopt);
    return {};
}

// Looks up the engine's row, runs it and hands the outcome on. If the run fails, TRY returns its
// error and finish_ai_job is not reached, so no message or usage is recorded here.
common::Status run_ai_job(const JobRun& run) {
    const auto* row = find_engine_row(run.request.engine.kind);
    if (!row) {
        return common::Error{"The " + std::string(engine_info(run.request.engine.kind).display_name) +
                             " engine is not available in this version."};
    }
    auto outcome = TRY(row->run(run));
    return finish_ai_job(run, outcome);
}

}  // namespace ai
