// The readers of the provider tools' output (Claude Code's stream-json,
// Codex's JSON events, agy's stream-json): any output, cut into lines as a
// run cuts them, gives a result that can be stored and shown as JSON.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ai/jobs/job.h"
#include "ai/engines/stream_readers.h"
#include "state/text.h"

// The usage statistics' file is linked for the readers' usage parsing; its
// counters belong to the job table, which is not linked and which the
// readers never reach.
void ai::add_usage_counter(nlohmann::json&, std::string_view, std::uint64_t) { std::abort(); }

namespace {

using json = nlohmann::json;

std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json usage_json(const std::optional<cli_providers::UsageRecord>& usage) {
    if (!usage) return nullptr;
    return {{"model", usage->model},
            {"tokens", {usage->input_tokens, usage->cache_read_tokens, usage->cache_write_tokens, usage->output_tokens}},
            {"cost", usage->cost_usd ? json(*usage->cost_usd) : json(nullptr)}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line stands for the text of Codex's reply file.
    const auto first_break = input.find('\n');
    const std::string reply_file(input.substr(0, first_break == std::string_view::npos ? 0 : first_break));

    // As the process reader hands lines over: without "\n" or "\r\n", lossy
    // UTF-8; a turn's run then trims them and drops empty ones.
    std::vector<std::string> raw, trimmed;
    for (std::size_t at = 0; at <= input.size();) {
        auto end = input.find('\n', at);
        if (end == std::string_view::npos) end = input.size();
        auto line = input.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (end < input.size() || !line.empty()) {
            raw.push_back(state::lossy_utf8(line));
            if (auto t = state::trim(raw.back()); !t.empty()) trimmed.push_back(std::move(t));
        }
        at = end + 1;
    }

    for (const auto& turn : {ai::detail::read_claude_lines(trimmed), ai::detail::read_codex_lines(trimmed, reply_file)}) {
        (void)dumped({{"reply", turn.output.reply},
                      {"session", turn.output.session_id.value_or("")},
                      {"usage", usage_json(turn.output.usage)},
                      {"error", turn.reported_error}});
    }
    const auto agy = ai::detail::read_agy_lines(raw);
    (void)dumped({{"reply", agy.reply},
                  {"conversation", agy.conversation_id},
                  {"error", agy.error_message},
                  {"line", agy.error_line},
                  {"usage", usage_json(agy.usage)}});
    return 0;
}
