// The tool side of the marks writer: arguments, the lock, and the atomic
// write of the result. The PDF work runs in the qpdf engine (qpdf/marks.cpp),
// a module library loaded at the first write, so that the MCP server and
// the self test start without qpdf and its dependencies.

#include <mutex>

#include "common/release.h"
#include "pdf_write/engine.h"
#include "pdf_write/pdf_write.h"
#include "platform/loader/loader.h"
#include "state/state.h"

namespace pdf_write {

using json = nlohmann::json;

namespace {

common::Result<const MarksEngine*> engine() { return platform::loader::load<MarksEngine>("pdf_qpdf"); }

const json& array_or_empty(const json& args, std::string_view key) {
    static const json empty = json::array();
    const auto* value = state::arg_array(args, key);
    return value ? *value : empty;
}

common::Result<MarkedPdf> mark(std::string_view pdf_bytes, const json& bookmarks, const json& highlights,
                               MarksPreparation* prepared = nullptr) {
    auto qpdf = engine();
    if (!qpdf) return common::Error{"Could not read PDF: " + qpdf.message()};
    return (*qpdf)->mark(pdf_bytes, bookmarks, highlights, 0, prepared);
}

// The one reading started ahead of its call, for the file it names; it
// is gone by the end of the answer in which it was started.
struct Prepared {
    std::mutex lock;
    fs::path path;
    std::shared_ptr<MarksPreparation> reading;
};

Prepared& prepared_slot() {
    static Prepared slot;
    return slot;
}

std::shared_ptr<MarksPreparation> take_prepared(const fs::path& path) {
    auto& slot = prepared_slot();
    std::lock_guard lock(slot.lock);
    if (!slot.reading || slot.path != path) return nullptr;
    return std::move(slot.reading);
}

}  // namespace

std::array<double, 4> page_box(QPDF& doc, const QPDFObjGen& page) {
    // Only a caller that already holds a QPDF document asks: the engine is
    // there to be loaded.
    auto qpdf = engine();
    if (!qpdf) return {0, 0, 612, 792};
    return (*qpdf)->page_box(doc, page);
}

common::Result<std::string> rewrite_with_marks(const std::string& pdf_bytes, const json& bookmarks,
                                               const json& highlights) {
    auto marked = TRY(mark(pdf_bytes, bookmarks, highlights));
    switch (marked.form) {
        case MarkedPdf::Form::Unchanged: return pdf_bytes;
        case MarkedPdf::Form::Appended: return pdf_bytes + marked.bytes;
        case MarkedPdf::Form::Rewritten: break;
    }
    return std::move(marked.bytes);
}

common::Error write_failure_error(const state::WriteFailure& failure) {
    if (failure.step == state::WriteStep::Temporary) return common::Error{"Failed to write PDF: " + failure.message};
    if (!failure.kept_copy)
        return common::Error{"Failed to replace PDF: " + failure.message + " (" + failure.rename_error + ")."};
    // The target may now be cut short; the temporary file is the one whole
    // copy left, so it stays and the message says where.
    const auto kept = state::path_text(*failure.kept_copy);
    return common::error_with_data("Failed to replace PDF: " + failure.message + " (" + failure.rename_error +
                                       "). The rewritten PDF is kept at " + kept + ".",
                                   json{{"keptCopy", kept}});
}

void to_json(json& j, const MarksWritten& w) {
    j = json{{"ok", true}, {"bookmarks", w.bookmarks}, {"highlights", w.highlights}};
}

common::Result<MarksWritten> write_pdf_marks(state::AppState& app, const fs::path& path, const json& bookmarks,
                                             const json& highlights) {
    if (!state::is_file(path)) return common::Error{"PDF file not found on disk."};
    // A reading started while the request was read serves only where the
    // file still holds the bytes it read. It plans with the highlights
    // while the file is read again below.
    const auto prepared = take_prepared(path);
    const MarksEngine* ahead = nullptr;
    if (prepared)
        if (auto qpdf = engine()) {
            ahead = *qpdf;
            ahead->publish(prepared.get(), highlights);
        }
    std::lock_guard lock(app.files_lock);
    // The file as it is now: the bytes read ahead where it still holds
    // exactly those, else read again.
    std::string_view source;
    std::string read;
    if (ahead)
        if (const auto bytes = ahead->prepared_bytes(prepared.get()); !bytes.empty() && state::file_holds(path, bytes))
            source = bytes;
    if (!source.data()) {
        auto bytes = state::read_file(path);
        if (!bytes) return common::Error{"Could not read PDF: " + bytes.message()};
        read = std::move(*bytes);
        source = read;
    }
    // An update still goes through a temporary copy of the whole file and a
    // rename: appending in place could leave a half-written update behind.
    // The copy of the original bytes starts while the marks are worked out.
    // The new file keeps the permission bits of the one it replaces (a
    // private file stays private).
    const state::WriteOptions options{state::FileMode::KeepExisting};
    state::StagedWrite staged(path, source, options);
    auto marked = TRY(mark(source, bookmarks, highlights, prepared.get()));
    // qpdf's document is freed once the answer is out.
    common::after_answer([reading = std::move(marked.reading)] {});
    const MarksWritten written{bookmarks.is_array() ? bookmarks.size() : 0, highlights.is_array() ? highlights.size() : 0};
    switch (marked.form) {
        case MarkedPdf::Form::Unchanged: return written;
        case MarkedPdf::Form::Appended:
            if (auto stored = staged.finish(marked.bytes); !stored) return write_failure_error(stored.error());
            return written;
        case MarkedPdf::Form::Rewritten: break;
    }
    if (auto stored = state::write_file_atomic(path, marked.bytes, options); !stored)
        return write_failure_error(stored.error());
    return written;
}

void prepare_write_pdf_native(const std::string& path_arg) {
    const auto path = state::resolve_path_arg(json(path_arg));
    if (!path || !state::is_file(*path)) return;
    auto qpdf = engine();
    if (!qpdf) return;
    auto reading = (*qpdf)->prepare([read_from = *path](std::string& into) { return state::read_file_into(read_from, into).ok(); },
                                    0);
    if (!reading) return;
    std::shared_ptr<MarksPreparation> earlier;
    {
        auto& slot = prepared_slot();
        std::lock_guard lock(slot.lock);
        earlier = std::move(slot.reading);
        slot.path = *path;
        slot.reading = reading;
    }
    // Unclaimed, it goes after the answer, on this thread, as qpdf's
    // documents must.
    common::after_answer([unclaimed = std::weak_ptr<MarksPreparation>(reading)] {
        auto& slot = prepared_slot();
        std::shared_ptr<MarksPreparation> dropped;
        std::lock_guard lock(slot.lock);
        if (slot.reading && slot.reading == unclaimed.lock()) dropped = std::move(slot.reading);
    });
}

common::Result<json> write_pdf_native(state::AppState& app, const json& args) {
    const auto path = state::resolve_path_arg(state::arg(args, "path"));
    if (!path) return common::Error{"Invalid PDF path."};
    const json& bookmarks = array_or_empty(args, "bookmarks");
    const json& highlights = array_or_empty(args, "highlights");
    const auto written = TRY(write_pdf_marks(app, *path, bookmarks, highlights));
    return state::tool_result("Saved bookmarks and highlights into PDF.", written);
}

}  // namespace pdf_write
