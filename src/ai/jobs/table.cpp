// The job table: the records the workers write and the snapshots that the
// polling tools answer.

#include <limits>

#include "ai/jobs/job.h"
#include "state/ai_job.h"
#include "state/text.h"

namespace ai {

using json = nlohmann::json;

namespace {

bool is_id_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// `edit` runs while the table is locked, so it should stay short, and the reference it receives
// must not be kept after the call.
void edit_job_record(state::AppState& app, std::string_view thread_id, const std::function<void(state::AiJob&)>& edit) {
    const auto key = thread_key(thread_id);  // before the lock
    app.jobs_by_thread.with([&](auto& jobs) {
        auto it = jobs.find(key);
        if (it == jobs.end()) it = jobs.emplace(key, state::new_ai_job(key)).first;
        it->second.thread_id = key;
        edit(it->second);
    });
}

std::string sanitize_id(std::string_view text) {
    // Only ASCII can pass, so trimming ASCII white space is enough to
    // decide; other white space would fail the byte test anyway.
    auto trimmed = state::trim(text);
    // The length is taken after trimming: " abc " passes as "abc", while "a b" fails on the inner
    // space and 81 valid bytes give "".
    if (trimmed.empty() || trimmed.size() > 80) return "";
    for (const char c : trimmed)
        if (!is_id_byte(c)) return "";
    return trimmed;
}

// All empty or invalid ids share one record. The default key consists of allowed bytes itself, so
// a thread with exactly that id shares the record too.
std::string thread_key(std::string_view thread_id) {
    auto key = sanitize_id(thread_id);
    return key.empty() ? "__default__" : key;
}

std::string shown_stream_text(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // The cut may fall inside a UTF-8 character, so the start moves past its continuation bytes.
    // For "aé€" (6 bytes) and a limit of 4 it moves from byte 2 to byte 3 and keeps "€". The
    // leading notice comes on top of the limit.
    std::size_t start = text.size() - limit;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    std::string shown(kEarlierOutputLeftOut);
    shown.append(text.substr(start));
    return shown;
}

void set_job_progress(state::AppState& app, std::string_view thread_id, std::string_view stage, std::string_view stream) {
    edit_job_record(app, thread_id, [&](state::AiJob& job) {
        job.stage = std::string(stage);
        // An empty stream keeps the text already shown, so a change of stage does not wipe it;
        // `set_job_stream_text` does replace it.
        if (!stream.empty()) job.stream_text = shown_stream_text(stream);
    });
}

void set_job_stage(state::AppState& app, std::string_view thread_id, std::string_view stage) {
    edit_job_record(app, thread_id, [&](state::AiJob& job) { job.stage = std::string(stage); });
}

void set_job_stream_text(state::AppState& app, std::string_view thread_id, std::string_view text) {
    edit_job_record(app, thread_id, [&](state::AiJob& job) {
        job.stage = "Streaming reply...";
        job.stream_text = shown_stream_text(text);
    });
}

void add_usage_counter(json& object, std::string_view field, std::uint64_t count) {
    if (!object.is_object()) return;
    const std::string key(field);
    std::uint64_t stored = 0;
    if (const auto it = object.find(key); it != object.end()) {
        // The unsigned test comes first because unsigned values also count as integers, and a
        // large one read as signed could look negative and be counted as 0.
        if (it->is_number_unsigned()) stored = it->get<std::uint64_t>();
        else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) stored = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Comparing with `kMax - count` avoids the sum that would wrap: with `kMax - 5` stored and a
    // count of 10, the field becomes `kMax`.
    object[key] = stored > kMax - count ? kMax : stored + count;
}

json job_snapshot_json(state::AppState& app, std::optional<std::string_view> thread_id) {
    std::string key = sanitize_id(thread_id.value_or(""));
    return app.jobs_by_thread.with([&](auto& jobs) {
        // Lock order: the job table before the last-job key.
        if (key.empty()) key = app.last_job_thread.get();
        const auto it = jobs.find(key);
        // An unknown key is answered with a fresh record that is not put into the table, so
        // polling does not add jobs.
        json snapshot = state::ai_job_to_json(it != jobs.end() ? it->second : state::new_ai_job(key));
        json running = json::array();
        json all = json::object();
        for (const auto& [k, job] : jobs) {
            if (job.status == "running") running.push_back(k);
            all[k] = state::ai_job_to_json(job);
        }
        snapshot["runningThreadIds"] = std::move(running);
        snapshot["jobsByThread"] = std::move(all);
        return snapshot;
    });
}

// The list is a copy made under the lock; a job may start or end before the caller uses it.
std::vector<std::string> running_thread_ids(state::AppState& app) {
    return app.jobs_by_thread.with([](auto& jobs) {
        std::vector<std::string> ids;
        for (const auto& [k, job] : jobs)
            if (job.status == "running") ids.push_back(k);
        return ids;
    });
}

// The key is looked up as given, without `thread_key`, so a raw id with spaces around it does not
// find the record stored under its trimmed form.
bool job_is_running(state::AppState& app, std::string_view key) {
    return app.jobs_by_thread.with([&](auto& jobs) {
        const auto it = jobs.find(std::string(key));
        return it != jobs.end() && it->second.status == "running";
    });
}

}  // namespace ai
