// Running a compile (the passes that compile_plan.h decides), the TeX
// environment status, the sandbox check, and the three compile tools.

#include "latex/compile.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <optional>

#include "latex/compile_record.h"
#include "latex/latex.h"
#include "state/state.h"

namespace latex {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMagicCommentLines = 35;
constexpr std::size_t kLogTailChars = 12001;
constexpr int kBibSearchDepth = 2;  // the project folder's entries, theirs and theirs
constexpr std::size_t kMaxDiagnostics = 40;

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
        if (!rest.starts_with("!tex")) continue;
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

std::vector<fs::path> bibs_within_three_levels(const fs::path& root) {
    std::vector<fs::path> bibs;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) return bibs;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (state::lowercase_extension(it->path()) == ".bib") bibs.push_back(it->path());
        if (it.depth() >= kBibSearchDepth) it.disable_recursion_pending();
    }
    std::sort(bibs.begin(), bibs.end());
    return bibs;
}

// What the bibliography decision needs, read only as far as it looks.
BibliographyFacts bibliography_facts(const std::vector<fs::path>& bibs, const CompileTarget& target) {
    BibliographyFacts facts;
    facts.has_bib_file = !bibs.empty();
    if (!facts.has_bib_file) return facts;
    facts.bcf_exists = state::is_file(target.out_dir / (target.stem + ".bcf"));
    if (facts.bcf_exists) return facts;
    const auto aux = target.out_dir / (target.stem + ".aux");
    if (state::is_file(aux)) facts.aux_text = read_lossy_text(aux);
    return facts;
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

// The bibliography program's run; none when it is not installed or could not start.
std::optional<TexToolRun> run_bibliography(Runner& runner, const BibliographyPass& pass, const CompileTarget& target) {
    const auto program = find_tex_binary(pass.program == BibliographyPass::Program::Biber ? "biber" : "bibtex");
    if (!program) return std::nullopt;
    return runner.run(*program, pass.args, pass.in_output_folder ? target.out_dir : runner.root);
}

std::string record_key(const fs::path& root, const std::string& main_rel, const std::string& engine,
                       const std::vector<std::string>& args, const CompileTarget& target) {
    std::string key = state::path_text(root) + '\n' + main_rel + '\n' + engine + '\n' + target.pdf.native();
    for (const auto& a : args) key += '\n' + a;
    return key;
}

// The .aux files the last run read (an \include'd chapter has its own)
// and the main one.
std::vector<fs::path> aux_files(const std::vector<fs::path>& inputs, const CompileTarget& target) {
    std::vector<fs::path> out = {(target.out_dir / (target.stem + ".aux")).lexically_normal()};
    for (const auto& f : inputs)
        if (f.extension() == ".aux" && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    return out;
}

std::vector<fs::path> fls_inputs(const CompileTarget& target, const fs::path& root) {
    return recorded_inputs(read_lossy_text(target.out_dir / (target.stem + ".fls")), root);
}

// The record of a compile that succeeded: what it read (files inside the
// project with their digest), the PDF it wrote and its answer.
void keep_record(const fs::path& file, std::string key, const fs::path& root, const CompileTarget& target,
                 const std::vector<fs::path>& bibs, const CompileResult& result) {
    CompileRecord record;
    record.key = std::move(key);
    const auto inputs = fls_inputs(target, root);
    std::vector<fs::path> files = inputs;
    files.insert(files.end(), bibs.begin(), bibs.end());
    std::set<fs::path> seen;
    for (const auto& f : files) {
        if (!seen.insert(f).second) continue;
        const bool inside = state::rel_path_within_root(root, f).ok();
        auto stamp = stamp_file(f, inside);
        if (!stamp) continue;  // read, then removed by the run itself
        record.inputs.push_back(std::move(*stamp));
    }
    auto pdf = stamp_file(target.pdf, true);
    if (!pdf || inputs.empty()) {
        std::error_code ec;
        fs::remove(file, ec);
        return;
    }
    record.pdf = std::move(*pdf);
    record.citations = citation_signature(aux_files(inputs, target), target.out_dir / (target.stem + ".bcf"), bibs);
    record.exit_code = result.exit_code;
    record.errors = result.errors;
    record.warnings = result.warnings;
    record.log_tail = result.log_tail;
    (void)write_compile_record(file, record);
}

std::string missing_tex_message(const std::string& engine) {
    return "No local LaTeX compiler '" + engine +
           "' found (TeX Live / MiKTeX / TinyTeX). Install TinyTeX in one click from Settings -> "
           "Reading & LaTeX. / 未检测到本机 LaTeX 编译器 '" +
           engine + "'，可在「设置 → 阅读与编译」中一键安装 TinyTeX。";
}

CompileResult compile_or_fail(const fs::path& path, std::string_view engine_arg, std::string_view main_tex_rel) {
    const TexProjectRoot project = find_project_main_tex(path);
    const fs::path root = state::canonical_or_absolute(project.project_dir);

    fs::path main_file;
    if (!state::is_blank(main_tex_rel)) {
        auto resolved = resolve_rel_path(root, main_tex_rel, PROJECT_TEXT_EXTENSIONS, false);
        if (!resolved.ok()) return CompileResult::failure(resolved.message());
        main_file = resolved.value().target;
    } else if (project.main_tex) {
        main_file = *project.main_tex;
    } else {
        return CompileResult::failure("No .tex file found in PDF directory.");
    }
    auto main_rel = state::rel_path_within_root(root, main_file);
    if (!main_rel.ok()) return CompileResult::failure(main_rel.message());

    const std::string requested = state::ascii_lower(state::trim(engine_arg));
    const std::string engine =
        is_engine(requested) ? requested : choose_engine(requested, read_utf8_text(main_file).value_or(""));

    const auto binary = find_tex_binary(engine);
    if (!binary) {
        auto missing = CompileResult::failure(missing_tex_message(engine));
        missing.missing_tex = true;
        return missing;
    }

    const fs::path canonical_target = state::canonical_or_absolute(path);
    const CompileTarget target =
        plan_compile_target(canonical_target, state::is_dir(canonical_target), root, main_file);
    const auto started = Clock::now();
    const auto args = engine_arguments(engine, target.rel_out, main_rel.value());

    // latexmk keeps its own account of what changed.
    const bool recorded = engine != "latexmk";
    const fs::path record_file = compile_record_path(target.out_dir, target.stem);
    const std::string key = record_key(root, main_rel.value(), engine, args, target);
    std::optional<CompileRecord> record;
    if (recorded) record = read_compile_record(record_file, key);
    if (record && compile_record_holds(*record)) {
        const PdfState now = pdf_state(target.pdf);
        CompileResult kept;
        kept.ran = true;
        kept.ok = true;
        kept.exit_code = record->exit_code;
        kept.engine = engine;
        kept.main_tex = main_rel.value();
        kept.duration_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
        kept.pdf_updated = false;
        kept.pdf_path = state::path_text(target.pdf);
        kept.pdf_mtime = now.mtime;
        kept.pdf_size = now.size;
        kept.errors = std::move(record->errors);
        kept.warnings = std::move(record->warnings);
        kept.log_tail = std::move(record->log_tail);
        return kept;
    }
    const PdfState before = pdf_state(target.pdf);
    const std::vector<fs::path> bibs = bibs_within_three_levels(root);

    Runner runner{*binary, args, root, started + tex_run_timeout()};
    std::string spawn_error;
    auto first = runner.run_engine(&spawn_error);
    if (!first) return CompileResult::failure(spawn_error);
    int exit_code = first->exit_code;
    std::string last_output = first->output;

    // latexmk makes its own bibliography and rerun passes.
    if (engine != "latexmk" && !runner.timed_out) {
        auto bib = plan_bibliography_pass(bibliography_facts(bibs, target), last_output, target.rel_out,
                                          target.stem);
        // The .bbl of the last compile still serves when no citation, style
        // or database changed since it was made.
        if (bib && record && state::is_file(target.out_dir / (target.stem + ".bbl")) &&
            citation_signature(aux_files(fls_inputs(target, root), target), target.out_dir / (target.stem + ".bcf"),
                               bibs) == record->citations)
            bib.reset();
        if (bib && run_bibliography(runner, *bib, target)) {
            if (auto again = runner.run_engine()) {
                exit_code = again->exit_code;
                last_output = again->output;
            }
        }
        if (needs_rerun(exit_code, last_output)) {
            if (auto again = runner.run_engine()) {
                exit_code = again->exit_code;
                last_output = again->output;
            }
        }
    }
    const auto duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();

    std::string joined;
    for (std::size_t i = 0; i < runner.outputs.size(); ++i) {
        if (i) joined += "\n";
        joined += runner.outputs[i];
    }
    const std::string log = read_lossy_text(target.out_dir / (target.stem + ".log"));
    const std::string diag_text = log.empty() ? joined : joined + "\n" + log;
    CompileDiagnostics diagnostics = parse_compile_diagnostics(diag_text, main_rel.value());
    // A warning an earlier pass gave and the last one no longer does (a
    // citation the bibliography pass resolved) is gone from the document.
    if (runner.outputs.size() > 1)
        diagnostics.warnings =
            parse_compile_diagnostics(log.empty() ? last_output : last_output + "\n" + log, main_rel.value()).warnings;

    CompileResult result;
    result.ran = true;
    if (runner.timed_out) {
        const std::string message = "The TeX run did not finish within " + seconds_text(tex_run_timeout()) +
                                    " s and was stopped (does the document loop?).";
        diagnostics.errors.insert(diagnostics.errors.begin(), CompileDiagnostic{main_rel.value(), 0, message});
        if (diagnostics.errors.size() > kMaxDiagnostics) diagnostics.errors.resize(kMaxDiagnostics);
        result.error = message;
        result.timed_out = true;
        exit_code = -1;
    }
    const PdfState after = pdf_state(target.pdf);
    result.ok = exit_code == 0 && diagnostics.errors.empty() && !runner.timed_out;
    result.exit_code = exit_code;
    result.engine = engine;
    result.main_tex = main_rel.value();
    result.duration_ms = static_cast<std::uint64_t>(std::max<long long>(0, duration_ms));
    result.pdf_updated = after.exists && after.mtime != before.mtime;
    if (after.exists) result.pdf_path = state::path_text(target.pdf);
    result.pdf_mtime = after.mtime;
    result.pdf_size = after.size;
    result.errors = std::move(diagnostics.errors);
    result.warnings = std::move(diagnostics.warnings);
    result.log_tail = utf8_suffix(joined, kLogTailChars);
    if (recorded) {
        if (result.ok && after.exists) {
            keep_record(record_file, key, root, target, bibs, result);
        } else {
            std::error_code ec;
            fs::remove(record_file, ec);
        }
    }
    return result;
}

}  // namespace

CompileResult CompileResult::failure(std::string message) {
    CompileResult r;
    r.error = std::move(message);
    return r;
}

void to_json(nlohmann::json& j, const CompileResult& r) {
    if (!r.ran) {
        j = json{{"ok", false}, {"error", r.error.value_or("")}, {"errors", json::array()}, {"warnings", json::array()}};
        if (r.missing_tex) j["missingTex"] = true;
        return;
    }
    j = json{{"ok", r.ok},
             {"exitCode", r.exit_code},
             {"engine", r.engine},
             {"mainTex", r.main_tex},
             {"durationMs", r.duration_ms},
             {"pdfUpdated", r.pdf_updated},
             {"pdfPath", r.pdf_path ? json(*r.pdf_path) : json(nullptr)},
             {"pdfMtime", r.pdf_mtime},
             {"pdfSize", r.pdf_size},
             {"errors", r.errors},
             {"warnings", r.warnings},
             {"logTail", r.log_tail}};
    if (r.error) j["error"] = *r.error;
    if (r.timed_out) j["timedOut"] = true;
}

std::string choose_engine(std::string_view requested, std::string_view main_text) {
    const std::string wanted = state::ascii_lower(state::trim(requested));
    if (is_engine(wanted)) return wanted;
    if (auto magic = magic_comment_engine(main_text)) return *magic;
    return package_engine(main_text);
}

CompileResult compile_project(const fs::path& path, std::string_view engine, std::string_view main_tex_rel) {
    try {
        return compile_or_fail(path, engine, main_tex_rel);
    } catch (const std::exception& e) {
        return CompileResult::failure(std::string("Compile failed: ") + e.what());
    }
}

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
    for (const auto& name : kEngines) {
        const auto found = find_tex_binary(name);
        // The path found, not its link target: /usr/bin/pdflatex is a link to
        // pdftex, and the name it is started under chooses the format.
        status.engines.push_back({name, found ? std::optional<fs::path>(found->path) : std::nullopt});
    }
    return status;
}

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

// ---- tools ----

namespace {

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
