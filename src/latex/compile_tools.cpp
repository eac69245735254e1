// The compile tools: compile_latex, check_tex_env (with the engines'
// status) and test_compile_proposal.

#include "latex/compile.h"

#include "latex/compile_engine.h"
#include "latex/latex.h"
#include "state/state.h"

namespace latex {

namespace {

using json = nlohmann::json;

constexpr std::string_view kInvalidPathMessage = "Invalid PDF path.";
constexpr std::string_view kNoMainTex = "No main .tex file found.";

std::optional<fs::path> existing_path_arg(const json& args) {
    auto p = state::resolve_path_arg(state::arg(args, "path"));
    if (!p || !state::path_exists(*p)) return std::nullopt;
    return p;
}

common::Error invalid_path() {
    return common::error_with_data(std::string(kInvalidPathMessage),
                                   json{{"ok", false}, {"errors", json::array()}, {"warnings", json::array()}});
}

}  // namespace

void to_json(nlohmann::json& j, const TexEnvStatus& s) {
    j = json::object();
    bool any = false;
    for (const auto& e : s.engines) {
        j[e.name] = e.path.has_value();
        // The file that runs, in canonical form; the run keeps the name found.
        j[e.name + "Path"] = e.path ? state::path_to_string(*e.path) : std::string();
        any = any || e.path.has_value();
    }
    j["installed"] = any;
    j["hasTex"] = any;
}

TexEnvStatus tex_env_status() {
    TexEnvStatus status;
    for (const auto& name : known_engines()) {
        const auto found = find_tex_binary(name);
        // The path found, not its link target: /usr/bin/pdflatex is a link to
        // pdftex, and the name it is started under chooses the format.
        status.engines.push_back({name, found ? std::optional<fs::path>(found->path) : std::nullopt});
    }
    return status;
}

common::Result<json> compile_latex(const json& args) {
    const auto path = existing_path_arg(args);
    if (!path) return invalid_path();
    const std::string engine = state::arg_string(args, "engine").value_or("auto");
    const std::string main_tex = state::arg_string(args, "mainTex").value_or("");
    const CompileResult result = compile_project(*path, engine, main_tex);
    // The failure form names no engine: the summary names the one asked for.
    const std::string& engine_text = result.ran ? result.engine : engine;
    return state::tool_result("LaTeX compile (" + engine_text + ") " +
                                  (result.ok ? "succeeded" : "finished with errors") + " in " +
                                  std::to_string(result.duration_ms) + " ms.",
                              result);
}

json check_tex_env() { return state::structured(tex_env_status()); }

common::Result<json> test_compile_proposal(const json& args) {
    const auto path = existing_path_arg(args);
    if (!path) return invalid_path();
    const TexProjectRoot project = find_project_main_tex(*path);
    if (!project.main_tex)
        return state::tool_result(kNoMainTex, CompileResult::failure(std::string(kNoMainTex)));
    const auto result = TRY(compile_in_sandbox(*path, project, state::arg_string_or_empty(args, "relPath"),
                                               state::arg_string_or_empty(args, "content"),
                                               state::arg_string(args, "engine").value_or("auto")));
    return state::tool_result(std::string("Sandbox check ok=") + (result.ok ? "true" : "false"), result);
}

}  // namespace latex
