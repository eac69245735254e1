// The compile pipeline (engine choice, passes, diagnostics) and the three
// compile tools.

#include "latex/compile.h"

#include <sys/stat.h>

#include <chrono>
#include <optional>

#include "latex/latex.h"
#include "state/state.h"

namespace latex {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMagicCommentLines = 35;
constexpr std::size_t kLogTailChars = 12001;
constexpr int kBibSearchDepth = 2;  // the project folder's entries, theirs and theirs

const std::vector<std::string> kEngines = {"pdflatex", "xelatex", "lualatex", "latexmk"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_engine(const std::string& name) {
    for (const auto& e : kEngines)
        if (e == name) return true;
    return false;
}

std::string ltrim(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\f' || s[i] == '\v' || s[i] == '\r')) ++i;
    return std::string(s.substr(i));
}

std::optional<std::string> magic_comment_engine(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t n = 0; n < kMagicCommentLines && start < text.size(); ++n) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        start = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string t = ltrim(line);
        if (t.empty() || t.front() != '%') continue;
        const std::string rest = state::ascii_lower(ltrim(std::string_view(t).substr(1)));
        if (rest.rfind("!tex", 0) != 0) continue;
        const auto eq = rest.find('=');
        if (eq == std::string::npos) continue;
        const std::string value = state::trim(std::string_view(rest).substr(eq + 1));
        const auto end = value.find_first_of(" \t\r\f\v");
        const std::string word = value.substr(0, end);
        if (is_engine(word)) return word;
    }
    return std::nullopt;
}

std::string package_engine(std::string_view text) {
    for (std::string_view p : {"{xeCJK}", "{ctex}", "{fontspec}", "\\documentclass{ctex"})
        if (contains(text, p)) return "xelatex";
    if (contains(text, "\\usepackage[") &&
        (contains(text, "xeCJK") || contains(text, "ctex") || contains(text, "fontspec")))
        return "xelatex";
    return "pdflatex";
}

std::optional<std::string> read_utf8_text(const fs::path& file) {
    auto bytes = state::read_file(file);
    if (!bytes.ok() || !state::is_valid_utf8(bytes.value())) return std::nullopt;
    return bytes.release_value();
}

std::string read_lossy_text(const fs::path& file) {
    auto bytes = state::read_file(file);
    return bytes.ok() ? state::lossy_utf8(bytes.value()) : std::string();
}

struct PdfState {
    bool exists = false;
    double mtime = 0;
    std::uintmax_t size = 0;
};

PdfState pdf_state(const fs::path& pdf) {
    struct stat st {};
    if (::stat(pdf.c_str(), &st) != 0) return {};
    return PdfState{true, static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9,
                    static_cast<std::uintmax_t>(st.st_size)};
}

bool has_bib_within_three_levels(const fs::path& root) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) return false;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return false;
        if (state::lowercase_extension(it->path()) == ".bib") return true;
        if (it.depth() >= kBibSearchDepth) it.disable_recursion_pending();
    }
    return false;
}

// The last `count` Unicode scalar values of UTF-8 text.
std::string utf8_suffix(const std::string& text, std::size_t count) {
    std::size_t pos = text.size();
    std::size_t seen = 0;
    while (pos > 0 && seen < count) {
        --pos;
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) ++seen;
    }
    return text.substr(pos);
}

json failure(std::string message) {
    return json{{"ok", false}, {"error", std::move(message)}, {"errors", json::array()}, {"warnings", json::array()}};
}

std::string stem_of(const fs::path& file) {
    const std::string stem = file.stem().native();
    return state::is_valid_utf8(stem) ? stem : "main";
}

std::string seconds_text(std::chrono::milliseconds ms) {
    return std::to_string((ms.count() + 999) / 1000);
}

// The runs of one compile share one deadline, so a document that loops
// cannot hold the caller for more than the bound whatever the passes.
struct Runner {
    TexBinary engine;
    std::vector<std::string> args;
    fs::path root;
    Clock::time_point deadline;
    std::vector<std::string> outputs;
    bool timed_out = false;

    std::chrono::milliseconds remaining() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return std::max(left, std::chrono::milliseconds(1));
    }

    // One run of any program; none when it could not start (the error kept).
    std::optional<TexToolRun> run(const TexBinary& program, const std::vector<std::string>& program_args,
                                  const fs::path& cwd, std::string* error = nullptr) {
        if (timed_out) return std::nullopt;
        auto r = run_tex_tool(program.path, program_args, cwd, program.bin_dir, remaining());
        if (!r.ok()) {
            if (error) *error = r.message();
            return std::nullopt;
        }
        outputs.push_back(r.value().output);
        if (r.value().timed_out) timed_out = true;
        return r.release_value();
    }

    std::optional<TexToolRun> run_engine(std::string* error = nullptr) { return run(engine, args, root, error); }
};

}  // namespace

std::string choose_engine(std::string_view requested, std::string_view main_text) {
    const std::string wanted = state::ascii_lower(state::trim(requested));
    if (is_engine(wanted)) return wanted;
    if (auto magic = magic_comment_engine(main_text)) return *magic;
    return package_engine(main_text);
}

json compile_project(const fs::path& path, std::string_view engine_arg, std::string_view main_tex_rel) {
    try {
        const TexProjectRoot project = find_project_main_tex(path);
        const fs::path root = state::canonical_or_absolute(project.project_dir);

        fs::path main_file;
        if (!state::is_blank(main_tex_rel)) {
            auto resolved = resolve_rel_path(root, main_tex_rel, PROJECT_TEXT_EXTENSIONS, false);
            if (!resolved.ok()) return failure(resolved.message());
            main_file = resolved.value().target;
        } else if (project.main_tex) {
            main_file = *project.main_tex;
        } else {
            return failure("No .tex file found in PDF directory.");
        }
        auto main_rel = state::rel_path_within_root(root, main_file);
        if (!main_rel.ok()) return failure(main_rel.message());

        const std::string requested = state::ascii_lower(state::trim(engine_arg));
        const std::string engine =
            is_engine(requested) ? requested : choose_engine(requested, read_utf8_text(main_file).value_or(""));

        const auto binary = find_tex_binary(engine);
        if (!binary) {
            json f = failure("No local LaTeX compiler '" + engine +
                             "' found (TeX Live / MiKTeX / TinyTeX). Install TinyTeX in one click from Settings -> "
                             "Reading & LaTeX. / 未检测到本机 LaTeX 编译器 '" + engine +
                             "'，可在「设置 → 阅读与编译」中一键安装 TinyTeX。");
            f["missingTex"] = true;
            return f;
        }

        const fs::path target = state::canonical_or_absolute(path);
        fs::path out_dir = state::is_dir(target) ? target : (target.has_parent_path() ? target.parent_path() : root);
        if (!state::rel_path_within_root(root, out_dir).ok()) out_dir = root;
        const fs::path pdf = out_dir / fs::path(main_file.filename()).replace_extension("pdf");
        std::optional<std::string> rel_out;
        if (auto r = state::rel_path_within_root(root, out_dir); r.ok() && !r.value().empty() && r.value() != ".")
            rel_out = r.value();
        const std::string stem = stem_of(main_file);
        const PdfState before = pdf_state(pdf);
        const auto started = Clock::now();

        Runner runner;
        runner.engine = *binary;
        runner.root = root;
        runner.deadline = started + tex_run_timeout();
        if (engine == "latexmk") {
            runner.args = {"-pdf", "-interaction=nonstopmode", "-file-line-error", "-synctex=1",
                           "-latexoption=-no-shell-escape"};
        } else {
            runner.args = {"-no-shell-escape", "-interaction=nonstopmode", "-file-line-error", "-synctex=1"};
        }
        if (rel_out) runner.args.push_back("-output-directory=" + *rel_out);
        runner.args.push_back(main_rel.value());

        std::string spawn_error;
        auto first = runner.run_engine(&spawn_error);
        if (!first) return failure(spawn_error);
        int exit_code = first->exit_code;
        std::string last_output = first->output;

        if (engine != "latexmk" && !runner.timed_out) {
            const bool wants_bib = has_bib_within_three_levels(root) &&
                                   !(contains(last_output, "Undefined control sequence") &&
                                     !contains(last_output, "Citation"));
            if (wants_bib) {
                std::optional<TexToolRun> bib;
                if (state::is_file(out_dir / (stem + ".bcf"))) {
                    if (auto biber = find_tex_binary("biber")) {
                        std::vector<std::string> a;
                        if (rel_out) a.push_back("--output-directory=" + *rel_out);
                        a.push_back(stem);
                        bib = runner.run(*biber, a, root);
                    }
                } else if (state::is_file(out_dir / (stem + ".aux"))) {
                    const std::string aux = read_lossy_text(out_dir / (stem + ".aux"));
                    if (contains(aux, "\\citation{") || contains(last_output, "Citation")) {
                        if (auto bibtex = find_tex_binary("bibtex")) bib = runner.run(*bibtex, {stem}, out_dir);
                    }
                }
                if (bib) {
                    if (auto again = runner.run_engine()) {
                        exit_code = again->exit_code;
                        last_output = again->output;
                    }
                }
            }
            // biblatex asks for its extra run in words of its own; without
            // it the first compile after biber leaves every citation unresolved.
            if (exit_code == 0 && (contains(last_output, "Rerun to get") || contains(last_output, "Label(s) may have changed") ||
                                   contains(last_output, "Please rerun LaTeX"))) {
                if (auto again = runner.run_engine()) exit_code = again->exit_code;
            }
        }
        const auto duration_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();

        std::string joined;
        for (std::size_t i = 0; i < runner.outputs.size(); ++i) {
            if (i) joined += "\n";
            joined += runner.outputs[i];
        }
        const std::string log = read_lossy_text(out_dir / (stem + ".log"));
        const std::string diag_text = log.empty() ? joined : joined + "\n" + log;
        CompileDiagnostics diagnostics = parse_compile_diagnostics(diag_text, main_rel.value());

        json result;
        if (runner.timed_out) {
            const std::string message = "The TeX run did not finish within " + seconds_text(tex_run_timeout()) +
                                        " s and was stopped (does the document loop?).";
            diagnostics.errors.insert(diagnostics.errors.begin(), CompileDiagnostic{main_rel.value(), 0, message});
            if (diagnostics.errors.size() > 40) diagnostics.errors.resize(40);
            result["error"] = message;
            result["timedOut"] = true;
            exit_code = -1;
        }
        const PdfState after = pdf_state(pdf);
        result["ok"] = exit_code == 0 && diagnostics.errors.empty() && !runner.timed_out;
        result["exitCode"] = exit_code;
        result["engine"] = engine;
        result["mainTex"] = main_rel.value();
        result["durationMs"] = static_cast<std::uint64_t>(std::max<long long>(0, duration_ms));
        result["pdfUpdated"] = after.exists && after.mtime != before.mtime;
        result["pdfPath"] = after.exists ? json(state::path_text(pdf)) : json(nullptr);
        result["pdfMtime"] = after.mtime;
        result["pdfSize"] = after.size;
        result["errors"] = diagnostics.errors;
        result["warnings"] = diagnostics.warnings;
        result["logTail"] = utf8_suffix(joined, kLogTailChars);
        return result;
    } catch (const std::exception& e) {
        return failure(std::string("Compile failed: ") + e.what());
    }
}

// ---- tools ----

namespace {

constexpr std::string_view kInvalidPathMessage = "Invalid PDF path.";

std::optional<fs::path> existing_path_arg(const json& args) {
    auto p = state::resolve_path_arg(state::arg(args, "path"));
    if (!p || !state::path_exists(*p)) return std::nullopt;
    return p;
}

json empty_compile_failure() { return json{{"ok", false}, {"errors", json::array()}, {"warnings", json::array()}}; }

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

json compile_latex(const json& args) {
    const auto path = existing_path_arg(args);
    if (!path) return state::tool_error(kInvalidPathMessage, empty_compile_failure());
    const std::string engine = state::arg_string(args, "engine").value_or("auto");
    const std::string main_tex = state::arg_string(args, "mainTex").value_or("");
    const json result = compile_project(*path, engine, main_tex);

    const auto* used = state::arg(result, "engine");
    const std::string engine_text = used && used->is_string() ? used->get<std::string>() : engine;
    const auto* ok = state::arg(result, "ok");
    const bool succeeded = ok && ok->is_boolean() && ok->get<bool>();
    const auto* ms = state::arg(result, "durationMs");
    const std::uint64_t duration = ms && ms->is_number_unsigned() ? ms->get<std::uint64_t>() : 0;
    return state::tool_result("LaTeX compile (" + engine_text + ") " + (succeeded ? "succeeded" : "finished with errors") +
                                  " in " + std::to_string(duration) + " ms.",
                              result);
}

json check_tex_env() {
    json status;
    bool any = false;
    for (const auto& name : kEngines) {
        const auto found = find_tex_binary(name);
        status[name] = found.has_value();
        // The path found, not its link target: /usr/bin/pdflatex is a link to
        // pdftex, and the name it is started under chooses the format.
        status[name + "Path"] = found ? state::path_text(found->path) : std::string();
        any = any || found.has_value();
    }
    status["installed"] = any;
    status["hasTex"] = any;
    return state::structured(status);
}

json test_compile_proposal(const json& args) {
    const auto path = existing_path_arg(args);
    if (!path) return state::tool_error(kInvalidPathMessage, empty_compile_failure());
    const TexProjectRoot project = find_project_main_tex(*path);
    if (!project.main_tex) {
        json data = empty_compile_failure();
        data["error"] = "No main .tex file found.";
        return state::tool_result("No main .tex file found.", data);
    }
    const auto rel = resolve_rel_path(project.project_dir, state::arg_string_or_empty(args, "relPath"),
                                      PROJECT_TEXT_EXTENSIONS, true);
    if (!rel.ok()) return state::tool_error("Invalid relPath.", json{{"error", "Invalid relPath."}});

    const fs::path sandbox = state::temp_dir() / sandbox_name();
    std::error_code ec;
    fs::create_directories(sandbox, ec);
    copy_project(project.project_dir, sandbox);
    (void)state::write_file_atomic(sandbox / rel.value().rel_path, state::arg_string_or_empty(args, "content"));

    auto main_rel = state::rel_path_within_root(state::canonical_or_absolute(project.project_dir), *project.main_tex);
    const std::string main_tex = main_rel.ok() ? main_rel.value() : "main.tex";
    const std::string engine = state::arg_string(args, "engine").value_or("auto");
    const json result = compile_project(sandbox / path->filename(), engine, main_tex);
    fs::remove_all(sandbox, ec);

    const auto* ok = state::arg(result, "ok");
    const bool succeeded = ok && ok->is_boolean() && ok->get<bool>();
    return state::tool_result(std::string("Sandbox check ok=") + (succeeded ? "true" : "false"), result);
}

}  // namespace latex
