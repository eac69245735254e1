#pragma once
// A throw-away data folder with its AppState and a project folder beside it.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "latex/latex.h"
#include "state/state.h"
#include "support/test_support.h"
#include "dispatch/dispatch.h"

namespace latex_test {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::structured_of;

struct ProjectFixture : ::testing::Test {
    test_support::TempDir tmp;
    fs::path data = tmp / "data";
    fs::path project = tmp / "paper";
    state::AppStatePtr app = state::AppState::create(data, std::nullopt);

    /// Writes project files given as (relPath, bytes).
    void files(const std::vector<std::pair<std::string, std::string>>& entries) {
        for (const auto& [rel, bytes] : entries) test_support::write_file(project / rel, bytes);
    }
    std::string project_text() const { return project.string(); }
    static std::string error_of(const json& result) {
        return result.value("isError", false) ? result["structuredContent"].value("error", "") : std::string();
    }
    json call(std::string_view tool, const json& args) { return dispatch_tool_call(app, tool, args); }
};

}  // namespace latex_test
