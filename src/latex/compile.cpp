// Running a compile: the record of the last one consulted, the passes that
// compile_plan.h decides, and the answer read from their output.

#include "latex/compile.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <optional>

#include "latex/compile_engine.h"
#include "latex/compile_record.h"
#include "latex/latex.h"
#include "state/state.h"

namespace latex {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLogTailChars = 12001;
constexpr int kBibSearchDepth = 2;  // the project folder's entries, theirs and theirs
constexpr std::size_t kMaxDiagnostics = 40;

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
    std::vector<std::string> draft_args;
    fs::path root;
    Clock::time_point deadline;
    std::vector<std::string> outputs;
    bool timed_out = false;

    std::chrono::milliseconds remaining() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return std::max(left, std::chrono::milliseconds(1));
    }

    // One run of any program; an error when it could not start or the
    // deadline has passed.
    common::Result<TexToolRun> run(const TexBinary& program, const std::vector<std::string>& program_args,
                                   const fs::path& cwd) {
        if (timed_out) return common::Error{"The time bound of the compile has passed."};
        auto r = TRY(run_tex_tool(program.path, program_args, cwd, program.bin_dir, remaining()));
        outputs.push_back(r.output);
        if (r.timed_out) timed_out = true;
        return r;
    }

    common::Result<TexToolRun> run_engine(bool draft = false) { return run(engine, draft ? draft_args : args, root); }
};

constexpr std::uintmax_t kMaxDraftUndoBytes = 16u << 20;

std::atomic<bool> g_draft_runs{true};

// What a draft run may change, as it was before the run, so that a draft no
// run followed can be undone and made again as a full run that sees what
// the full run would have seen.
struct DraftUndo {
    std::map<fs::path, std::string> kept;
};

// The names a user's own files may have: an undo never removes these.
bool is_source_like(const fs::path& file) {
    const std::string ext = state::lowercase_extension(file);
    if (std::find(PROJECT_TEXT_EXTENSIONS.begin(), PROJECT_TEXT_EXTENSIONS.end(), ext) != PROJECT_TEXT_EXTENSIONS.end())
        return true;
    for (const char* e : {".bst", ".pdf", ".png", ".jpg", ".jpeg", ".eps", ".svg", ".synctex", ".gz"})
        if (ext == e) return true;
    return false;
}

// The files of the output folder itself that the compile's runs make: named
// after the main file, and .aux files.
bool undo_scope(const fs::path& file, const CompileTarget& target) {
    if (file.parent_path() != target.out_dir.lexically_normal() || is_source_like(file)) return false;
    const std::string name = file.filename().native();
    return name.starts_with(target.stem + ".") || state::lowercase_extension(file) == ".aux";
}

// The files of the output folder a run writes (those named after the main
// file, every .aux) and those the last run's list names as written; none
// when they are too large to keep.
std::optional<DraftUndo> prepare_draft(const CompileTarget& target, const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& f : recorded_outputs(read_lossy_text(target.out_dir / (target.stem + ".fls")), root))
        if (!is_source_like(f)) files.push_back(f);
    std::error_code ec;
    for (fs::directory_iterator it(target.out_dir, ec), end; !ec && it != end; it.increment(ec))
        if (undo_scope(it->path().lexically_normal(), target)) files.push_back(it->path().lexically_normal());
    DraftUndo undo;
    std::uintmax_t total = 0;
    for (const auto& f : files) {
        if (undo.kept.count(f) || !state::is_file(f)) continue;
        auto bytes = state::read_file(f);
        if (!bytes.ok()) return std::nullopt;
        total += bytes.value().size();
        if (total > kMaxDraftUndoBytes) return std::nullopt;
        undo.kept.emplace(f, bytes.release_value());
    }
    return undo;
}

// Puts back what the draft changed: each file its list names as written
// (within the project) as it was, or gone when it was not there and is one
// of the compile's own files; any other file the draft wrote stays.
void undo_draft(const DraftUndo& undo, const CompileTarget& target, const fs::path& root) {
    const fs::path log = (target.out_dir / (target.stem + ".log")).lexically_normal();
    const fs::path fls = (target.out_dir / (target.stem + ".fls")).lexically_normal();
    for (const auto& f : recorded_outputs(read_lossy_text(fls), root)) {
        if (f == log || f == fls || !state::rel_path_within_root(root, f).ok()) continue;
        if (const auto kept = undo.kept.find(f); kept != undo.kept.end()) {
            (void)state::write_file_atomic(f, kept->second);
        } else if (undo_scope(f, target)) {
            std::error_code ec;
            fs::remove(f, ec);
        }
    }
}

// The bibliography program's run; an error when it is not installed or could not start.
common::Result<TexToolRun> run_bibliography(Runner& runner, const BibliographyPass& pass, const CompileTarget& target) {
    const char* name = pass.program == BibliographyPass::Program::Biber ? "biber" : "bibtex";
    const auto program = find_tex_binary(name);
    if (!program) return common::Error{std::string(name) + " is not installed."};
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
        is_known_engine(requested) ? requested : choose_engine(requested, read_utf8_text(main_file).value_or(""));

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

    Runner runner{*binary, args, draft_arguments(args), root, started + tex_run_timeout()};
    // A run another run certainly follows is a draft (no PDF, no SyncTeX);
    // one that turns out to be the last is undone and made in full.
    std::optional<DraftUndo> draft;
    const auto engine_run = [&](bool as_draft) {
        draft.reset();
        std::optional<DraftUndo> undo;
        if (as_draft && g_draft_runs) undo = prepare_draft(target, root);
        auto ran = runner.run_engine(undo.has_value());
        if (ran.ok() && undo) draft = std::move(undo);
        return ran;
    };
    const auto redo_draft = [&](common::Result<TexToolRun>& last) {
        if (!draft || runner.timed_out) return;
        undo_draft(*draft, target, root);
        draft.reset();
        runner.outputs.pop_back();
        if (auto full = runner.run_engine()) last = std::move(full);
    };
    // The main file is read only where the rest of the question allows a draft.
    const bool clean = !record && !state::is_file(target.out_dir / (target.stem + ".aux")) &&
                       !state::is_file(target.out_dir / (target.stem + ".bbl"));
    const bool first_draft = engine == "pdflatex" && clean && !bibs.empty() &&
                             first_run_is_draft(engine, true, true, read_utf8_text(main_file).value_or(""));
    auto first = engine_run(first_draft);
    if (!first) return CompileResult::failure(first.message());

    // latexmk makes its own bibliography and rerun passes.
    if (engine != "latexmk" && !runner.timed_out) {
        auto bib = plan_bibliography_pass(bibliography_facts(bibs, target), first->output, target.rel_out,
                                          target.stem);
        // The .bbl of the last compile still serves when no citation, style
        // or database changed since it was made.
        if (bib && record && state::is_file(target.out_dir / (target.stem + ".bbl")) &&
            citation_signature(aux_files(fls_inputs(target, root), target), target.out_dir / (target.stem + ".bcf"),
                               bibs) == record->citations)
            bib.reset();
        common::Result<TexToolRun> last = std::move(first);
        if (bib && run_bibliography(runner, *bib, target).ok()) {
            const bool as_draft = engine == "pdflatex" && bib->program == BibliographyPass::Program::Bibtex &&
                                  run_after_bibtex_is_draft(engine, last->exit_code,
                                                            read_lossy_text(target.out_dir / (target.stem + ".aux")),
                                                            read_lossy_text(target.out_dir / (target.stem + ".bbl")));
            if (auto again = engine_run(as_draft)) last = std::move(again);
        } else {
            redo_draft(last);
        }
        if (needs_rerun(last->exit_code, last->output)) {
            draft.reset();
            if (auto again = runner.run_engine()) last = std::move(again);
        } else {
            redo_draft(last);
        }
        first = std::move(last);
    }
    int exit_code = first->exit_code;
    const std::string last_output = first->output;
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

void detail::use_draft_runs(bool on) { g_draft_runs = on; }

CompileResult compile_project(const fs::path& path, std::string_view engine, std::string_view main_tex_rel) {
    try {
        return compile_or_fail(path, engine, main_tex_rel);
    } catch (const std::exception& e) {
        return CompileResult::failure(std::string("Compile failed: ") + e.what());
    }
}

}  // namespace latex
