#include "ai/engine_table.h"

#include "ai/http_engines.h"

namespace ai {

namespace {

// One row per engine. The provider command-line engines (agy, Claude Code,
// Codex, Gemini CLI, the custom command) come as rows of their own, each
// with the function that finds its tool and the one that runs a job on it.
constexpr EngineRow kEngines[] = {
    {EngineKind::Gemini, run_http_engine, nullptr, nullptr, synthesize_over_http},
    {EngineKind::OpenAi, run_http_engine, nullptr, nullptr, synthesize_over_http},
    {EngineKind::Anthropic, run_http_engine, nullptr, nullptr, synthesize_over_http},
};

}  // namespace

const EngineRow* find_engine_row(EngineKind kind) {
    for (const auto& row : kEngines)
        if (row.kind == kind) return &row;
    return nullptr;
}

}  // namespace ai
