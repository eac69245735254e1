// The check of a proposed file text: the project compiled in a throw-away
// copy with that one file replaced.

#include "latex/compile.h"

#include "latex/latex.h"
#include "state/state.h"

namespace latex {

namespace {

std::string sandbox_name() {
    std::string hex;
    for (char c : state::uuid_v4())
        if (c != '-') hex += c;
    return "vlx_sbx_" + hex.substr(0, 8);
}

// Copies the project's files (the folders the project walk enters, no
// links) into the sandbox; failures are passed over.
void copy_project(const fs::path& root, const fs::path& sandbox) {
    for (const auto& file : walk_project_files(root)) {
        const fs::path rel = file.lexically_relative(root);
        if (rel.empty()) continue;
        const fs::path dest = sandbox / rel;
        std::error_code ec;
        fs::create_directories(dest.parent_path(), ec);
        fs::copy_file(file, dest, fs::copy_options::overwrite_existing, ec);
    }
}

}  // namespace

common::Result<CompileResult> compile_in_sandbox(const fs::path& path, const TexProjectRoot& project,
                                                 std::string_view rel_path, std::string_view content,
                                                 std::string_view engine) {
    const auto rel = resolve_rel_path(project.project_dir, rel_path, PROJECT_TEXT_EXTENSIONS, true);
    if (!rel.ok()) return common::Error{"Invalid relPath."};

    const fs::path sandbox = state::temp_dir() / sandbox_name();
    std::error_code ec;
    fs::create_directories(sandbox, ec);
    copy_project(project.project_dir, sandbox);
    (void)state::write_file_atomic_beneath(sandbox, rel.value().rel_path, content);

    std::string main_tex = "main.tex";
    if (project.main_tex)
        if (auto main_rel = state::rel_path_within_root(state::canonical_or_absolute(project.project_dir),
                                                        *project.main_tex);
            main_rel.ok())
            main_tex = main_rel.value();
    auto result = compile_project(sandbox / path.filename(), engine, main_tex);
    fs::remove_all(sandbox, ec);
    return result;
}

}  // namespace latex
