/*
 * Sets up a temporary project with one TeX file and one PDF, creates the application state on it
 * and runs the given checks in order on that single context. The first failure ends the run, since
 * the context is shared and later checks may depend on it. A full pass removes the workspace,
 * while a failed check leaves it for inspection.
 */
#include "self_test/self_test.h"

#include <cstdio>
#include <cstdlib>

#include "files/files.h"
#include "state/state.h"

namespace self_test {
namespace {

constexpr const char* kTestTex = "\\documentclass{article}\n\\begin{document}\nHello $x^2$.\n\\end{document}\n";

// The error_code form does not throw on file system errors, so a failed clean-up leaves the exit
// status alone.
void remove_root(const fs::path& root) {
    std::error_code ec;
    fs::remove_all(root, ec);
}

fs::path name_root() {
    std::string hex;
    for (char c : state::uuid_v4())
        if (c != '-') hex += c;
    // Eight hex digits of a fresh UUID keep runs from sharing a folder.
    return state::temp_dir() / ("vlx_selftest_" + hex.substr(0, 8));
}

}  // namespace

int run_checks(std::span<const SelfTestCheck> checks) {
    // The style mirroring must leave the real home folder alone.
    ::setenv("VLX_SKIP_EXTERNAL_SYNC", "1", 1);

    Context ctx;
    ctx.root = name_root();
    std::error_code ec;
    // Creates the root as well; canonical() below needs an existing path, and the other paths are
    // derived only after it.
    fs::create_directories(ctx.root / "proj", ec);
    // Tools report canonical paths; compare against the same form.
    if (auto canonical = fs::canonical(ctx.root, ec); !ec) ctx.root = canonical;
    ctx.data = ctx.root / "data";
    ctx.proj = ctx.root / "proj";
    ctx.pdf_path = ctx.proj / "test_doc.pdf";
    ctx.tex_path = ctx.proj / "test_doc.tex";

    (void)state::write_file_atomic(ctx.tex_path, kTestTex);
    if (auto pdf = files::write_placeholder_pdf(ctx.pdf_path, "Self Test"); !pdf.ok()) {
        std::fprintf(stderr, "[FAIL] create minimal pdf: %s\n", pdf.message().c_str());
        remove_root(ctx.root);
        return 1;
    }
    ctx.state = state::AppState::create(ctx.data, std::nullopt);
    ctx.pdf_text = state::path_to_string(ctx.pdf_path);

    for (const auto& check : checks) {
        std::optional<std::string> title = check.title;
        try {
            // run is null for a titled check, so run_titled has to be tested first. A returned
            // nullopt replaces the table's title and suppresses the line.
            if (check.run_titled) title = check.run_titled(ctx);
            else check.run(ctx);
        } catch (const CheckFailed& failed) {
            // Flushing first puts the earlier [PASS] lines ahead of the report when both streams
            // share one output.
            std::fflush(stdout);
            std::fprintf(stderr, "self test panicked at %s:%u:%u:\n%s\n", failed.where().file_name(),
                         static_cast<unsigned>(failed.where().line()), static_cast<unsigned>(failed.where().column()),
                         failed.what());
            std::fprintf(stderr, "check: %s\nworkspace left at %s\n", check.title, ctx.root.c_str());
            return 101;
        } catch (const std::exception& e) {
            // Catches what the checks did not raise themselves, such as a JSON type error; no
            // source location is known here.
            std::fflush(stdout);
            std::fprintf(stderr, "self test panicked in check \"%s\": %s\nworkspace left at %s\n", check.title, e.what(),
                         ctx.root.c_str());
            return 101;
        }
        if (title) std::printf("[PASS] %s\n", title->c_str());
        std::fflush(stdout);
    }
    // Lets go of the state before the data folder it was created on is deleted.
    ctx.state.reset();
    remove_root(ctx.root);
    return 0;
}

int run_self_test() { return run_checks(all_checks()); }

}  // namespace self_test
