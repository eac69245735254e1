#pragma once
// The job record of one chat thread (and of the writing-style assistant).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace state {

struct AiJob {
    std::string thread_id;
    std::string status = "idle";  // "idle", "running", "needs_setup", "done", "error"
    std::string stage;
    std::string provider_used;
    std::vector<std::string> changed_files;
    std::string summary_short;
    std::string reply_text;
    std::string stream_text;
    std::string error;
    std::optional<std::string> id;
    double started_at = 0;
    double finished_at = 0;
};

/// A fresh "idle" record for the thread key.
AiJob new_ai_job(const std::string& thread_key);

/// The record's JSON form; times that are not finite become null. A stage or
/// error worded by common/backend_texts.h gets its code beside it.
nlohmann::json ai_job_to_json(const AiJob& job);

}  // namespace state
