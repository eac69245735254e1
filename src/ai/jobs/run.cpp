// The body of one AI job: the engine run through the engine table, then
// what the reply changes (snapshots, writes, recompile), the usage, the
// assistant message and the finished job record.

#include <algorithm>
#include <cstdio>

#include "ai/chat/chat.h"
#include "ai/chat/store.h"
#include "ai/jobs/edit_blocks.h"
#include "ai/jobs/edits.h"
#include "ai/settings/settings.h"
#include "ai/engines/engine_table.h"
#include "ai/jobs/job.h"
#include "ai/settings/usage.h"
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

constexpr std::size_t kReplyChars = 24000;

constexpr std::size_t kMinMaskedKey = 8;

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Missing usage becomes null and an unknown cost becomes a null "costUsd", so a reader can tell
// "not reported" from zero.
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

// A job whose changes were not all made ends as failed, with its reply
// and the failure both in the thread.
void finish(const JobRun& run, const EngineOutcome& outcome, const std::vector<std::string>& changed,
            const std::string& summary, const std::string& text, const std::string& failure = "") {
    const auto& req = run.request;
    const bool failed = !failure.empty();
    // The failure follows the reply: text "Done" with failure "x" is stored as "Done", a blank
    // line and "⚠ x"; without a reply the message is "⚠ x" alone.
    json message = {{"id", record_id("msg_", chat_now())},
                    {"role", "assistant"},
                    {"text", failed ? (text.empty() ? "" : text + "\n\n") + "⚠ " + failure : text},
                    {"summary", summary},
                    {"changedFiles", changed},
                    {"provider", run.usage_label},
                    {"usage", usage_json(outcome.usage)},
                    {"ts", chat_now()}};
    if (failed) message["isError"] = true;
    // The message goes to the thread before the job's status changes, so a caller that polls until
    // "done" does not look for the answer too early.
    record_chat_reply(*req.app, req.project_root, req.target, req.thread_id, std::move(message), outcome.agy_conversation_id,
                      outcome.claude_session_id, outcome.codex_thread_id);
    // All fields change in one edit under the table's lock, so no snapshot shows the final status
    // beside the old reply. Unlike the thread message, `reply_text` stays without the failure,
    // which has its own field.
    edit_job_record(*req.app, req.thread_id, [&](state::AiJob& job) {
        job.status = failed ? "error" : "done";
        job.stage = failed ? "Failed" : "Completed";
        job.error = failure;
        job.changed_files = changed;
        job.summary_short = summary;
        job.reply_text = text;
        job.stream_text.clear();
        job.finished_at = chat_now();
    });
}

// The configured API keys, as a provider might echo them back.
std::vector<std::string> known_keys(const ChatJobRequest& req) {
    // Collects the strings that `masked` has to hide, trimmed and without duplicates. The engine's
    // own value counts as a key only for HTTP engines.
    std::vector<std::string> keys;
    const auto add = [&](std::string key) {
        key = state::trim(key);
        // A key this short would mask ordinary words; real keys are far longer.
        if (key.size() >= kMinMaskedKey && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    };
    for (const auto name : kApiKeyNames)
        if (const auto it = req.settings.find(name); req.settings.is_object() && it != req.settings.end() && it->is_string())
            add(it->get<std::string>());
    if (is_http_engine(req.engine.kind)) add(req.engine.value);
    return keys;
}

// The search goes on behind the inserted mask, so a mask that contained its key could not make the
// loop endless. It also relies on `known_keys` dropping short entries: an empty key would match at
// every position.
std::string masked(std::string text, const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        const auto mask = mask_api_key(key);
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + mask.size())) text.replace(at, key.size(), mask);
    }
    return text;
}

}  // namespace

fs::path project_root_of(const fs::path& target) {
    if (state::is_dir(target)) return state::canonical_or_absolute(target);
    return state::canonical_or_absolute(latex::find_project_main_tex(target).project_dir);
}

common::Status finish_ai_job(const JobRun& run, const EngineOutcome& outcome) {
    const auto& req = run.request;
    // A tool's in-place edits are its answer; otherwise the reply's blocks are.
    std::map<std::string, FileEdit> edits;
    std::string reply_text;
    // Texts from before the run mean that a tool edited files itself, so its reply is kept as
    // prose and not searched for edit blocks.
    if (!outcome.pre_run_texts.empty()) {
        reply_text = state::trim(outcome.reply);
    } else {
        auto parsed = parse_edit_blocks(outcome.reply);
        reply_text = std::move(parsed.prose);
        if (!parsed.blocks.empty()) {
            auto applied = apply_edit_blocks(req.target, parsed.blocks);
            // When no block could be applied, the job ends here with the joined errors as its
            // result, before annotations are marked as sent, the call is recorded or a message is
            // written.
            if (applied.edits.empty() && !applied.errors.empty()) return common::Error{join(applied.errors, "; ")};
            edits = std::move(applied.edits);
        }
    }
    SettledEdits settled;
    // A tool that only created files leaves `pre_run_texts` empty, so its reply is still parsed
    // for blocks. Both settling steps can therefore run in one job, and the second one's lists are
    // appended to the first one's.
    if (!outcome.pre_run_texts.empty() || !outcome.changed_files.empty())
        settled = settle_engine_edits(run, outcome, reply_text);
    if (!edits.empty()) {
        auto more = settle_reply_edits(run, edits, reply_text);
        const auto append = [](std::vector<std::string>& to, const std::vector<std::string>& from) {
            to.insert(to.end(), from.begin(), from.end());
        };
        append(settled.written, more.written);
        append(settled.proposed, more.proposed);
        append(settled.failures, more.failures);
    }
    mark_annotations_sent(req);
    record_ai_call(*req.app, run.provider_id, run.display_name, run.model, outcome.usage);

    // A proposed file that was also written is not added again: written b.tex and a.tex with
    // proposed b.tex give a.tex, b.tex.
    auto changed = settled.written;
    for (const auto& rel : settled.proposed)
        if (std::find(changed.begin(), changed.end(), rel) == changed.end()) changed.push_back(rel);
    std::sort(changed.begin(), changed.end());
    const auto failure = join(settled.failures, "; ");

    if (changed.empty() && failure.empty()) {
        const auto summary = "AI (" + run.usage_label + (req.review_mode == "suggest" ? ") suggestions ready ✓" : ") replied ✓");
        finish(run, outcome, {}, summary, state::utf8_prefix(reply_text, kReplyChars));
        return {};
    }

    // Only what reached the disk is recompiled.
    std::string suffix = failure.empty() ? " ✓" : "";
    // The target can be the project folder when the chat is about no document; then nothing is
    // compiled. Compile errors only change the summary: `failure` stays as it was, so they alone
    // do not turn the job into an error.
    if (!settled.written.empty() && state::is_file(req.target)) {
        set_job_stage(*req.app, req.thread_id, "Recompiling PDF...");
        const auto compiled = latex::compile_project(req.target, "auto", "");
        suffix = compiled.ok ? " & recompiled" + suffix : " (compile had errors — check Logs)";
    }
    std::vector<std::string> done;
    if (!settled.written.empty()) done.push_back("edited " + join(sorted(settled.written), ", "));
    if (!settled.proposed.empty()) done.push_back("proposed edits to " + join(sorted(settled.proposed), ", ") + " for review");
    // With a.tex and b.tex written, c.tex proposed and a good compile, the text after the label
    // reads "edited a.tex, b.tex; proposed edits to c.tex for review & recompiled ✓". `done` is
    // empty only when there are failures and no file was written or proposed.
    auto summary = "AI (" + run.usage_label + ") " + (done.empty() ? std::string("could not keep its edits") : join(done, "; ")) + suffix;
    if (!failure.empty()) summary += " — " + failure;
    // A tool may change files without saying anything; the summary then stands in as the reply, so
    // that the message is not blank.
    finish(run, outcome, changed, summary, reply_text.empty() ? summary : state::utf8_prefix(reply_text, kReplyChars), failure);
    req.app->quota_cache.set(std::nullopt);
    // Success is returned even when `failure` is set, since `finish` has already stored the failed
    // state and its message. An error here would make the worker report the same failure again.
    return {};
}

common::Status run_ai_job(const JobRun& run) {
    const auto* row = find_engine_row(run.request.engine.kind);
    if (!row) {
        return common::Error{"The " + std::string(engine_info(run.request.engine.kind).display_name) +
                             " engine is not available in this version."};
    }
    // Keys echoed by a provider (a 401 body repeating its header) are masked
    // before anything of the answer is stored or shown.
    const auto keys = known_keys(run.request);
    // The mark has to be read before the engine starts, although the outcome that carries it
    // exists only afterwards. Read after the run, it would place the user's saves made during the
    // run among the earlier ones.
    const auto saves_before = run.request.app->project_saves.mark();
    auto ran = row->run(run);
    // A failed run skips `finish_ai_job` altogether; its message is masked here because providers
    // may echo the key in error texts too.
    if (!ran.ok()) return common::Error{masked(ran.message(), keys)};
    auto outcome = ran.release_value();
    // Masking comes before the edit blocks are parsed, so a key inside a block is written to the
    // project as its mask.
    outcome.reply = masked(std::move(outcome.reply), keys);
    outcome.saves_before = saves_before;
    return finish_ai_job(run, outcome);
}

}  // namespace ai
