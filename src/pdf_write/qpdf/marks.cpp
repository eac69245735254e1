// The qpdf side of the marks writer, a module library loaded at the first
// write: it reads the PDF, sets the marks and writes what changed as an
// incremental update after the original bytes, or, where the file cannot
// take one, the whole document anew.

// Use qpdf without its deprecated PointerHolder compatibility layer.
#define POINTERHOLDER_TRANSITION 4

#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "pdf_write/engine.h"
#include "pdf_write/qpdf/changes.h"
#include "pdf_write/qpdf/highlights.h"
#include "pdf_write/qpdf/outline.h"
#include "pdf_write/qpdf/reading.h"
#include "pdf_write/qpdf/update.h"
#include "platform/loader/loader.h"

namespace pdf_write {

namespace {

// qpdf writes a cross-reference stream only together with object streams,
// so a source with a stream gets its objects packed into object streams;
// a source with a classic table keeps a table.
std::string rewrite_whole(QPDF& doc, bool source_has_xref_stream) {
    QPDFWriter writer(doc);
    writer.setOutputMemory();
    writer.setDecodeLevel(qpdf_dl_none);
    if (source_has_xref_stream) {
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.setCompressStreams(true);
    } else {
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.setCompressStreams(false);
    }
    // The same marks written twice give the same file.
    if (!doc.isEncrypted()) writer.setDeterministicID(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}
// The marks as an update after the source's bytes; nothing where the
// source cannot take one: see `open_into`, and only dictionaries among the
// changed objects.
std::optional<common::Result<MarkedPdf>> as_update(std::string_view pdf, Reading& r, const json& bookmarks,
                                                   const PageGroups& groups, unsigned parts) {
    if (!r.takes_update) return std::nullopt;
    auto plans = plan_update(pdf, r, groups, parts);
    if (!plans) return plans.error();
    try {
        r.changes.emplace(*r.doc, r.listed.highest);
        put_plans(*plans, *r.changes);
        write_bookmarks(*r.doc, r.pages, bookmarks, *r.changes, [&](std::size_t i) {
            const auto& box = (*plans)[i].box;
            return box ? *box : page_box_of(r.pages[i]);
        });
        r.changed = r.changes->changed();
    } catch (const std::exception& e) {
        return common::Error{std::string("Could not read PDF: ") + e.what()};
    }
    try {
        const bool updatable = !r.changes->conflicting() && !r.doc->anyWarnings() &&
                               std::all_of(r.changed.begin(), r.changed.end(), [](Handle& h) { return !h.isStream(); });
        if (!updatable) return std::nullopt;
        if (r.changed.empty() && r.changes->texts().empty()) return MarkedPdf{MarkedPdf::Form::Unchanged, {}};
        auto update =
            incremental_update(*r.doc, pdf, r.changed, r.changes->texts(), *r.prev, r.xref_stream, r.listed.highest);
        // Writing the update may have met objects qpdf had to repair.
        if (r.doc->anyWarnings()) return std::nullopt;
        return MarkedPdf{MarkedPdf::Form::Appended, std::move(update)};
    } catch (const std::exception& e) {
        return common::Error{std::string("Failed to write PDF: ") + e.what()};
    }
}

common::Result<MarkedPdf> rewritten(Reading& r, const json& bookmarks, const json& highlights) {
    try {
        r.changes.emplace(*r.doc);
        set_highlights(*r.doc, r.pages, highlights, *r.changes);
        write_bookmarks(*r.doc, r.pages, bookmarks, *r.changes, [&](std::size_t i) { return page_box_of(r.pages[i]); });
        r.changed = r.changes->changed();
    } catch (const std::exception& e) {
        return common::Error{std::string("Could not read PDF: ") + e.what()};
    }
    try {
        return MarkedPdf{MarkedPdf::Form::Rewritten, rewrite_whole(*r.doc, r.xref_stream)};
    } catch (const std::exception& e) {
        return common::Error{std::string("Failed to write PDF: ") + e.what()};
    }
}

// qpdf's document goes with the result, for the caller to free on the
// thread that asked once its answer is out, never on a thread of its own:
// qpdf's static objects go when the program ends, and a document freed
// after them would crash the exit.
common::Result<MarkedPdf> mark(std::string_view pdf, const json& bookmarks, const json& highlights, unsigned parts,
                               MarksPreparation* prepared) {
    // Before the reading, whose helpers may plan with them.
    std::optional<PageGroups> own;
    const PageGroups* published = prepared ? prepared_groups(prepared, highlights) : nullptr;
    const PageGroups& groups = published ? *published : own.emplace(highlights);
    auto r = prepared ? take_reading(prepared, pdf, groups) : nullptr;
    if (!r) r = TRY(open(pdf));
    auto marked = as_update(pdf, *r, bookmarks, groups, parts);
    if (!marked) {
        // The pass for the update has edited qpdf's document: the whole
        // rewrite starts from a fresh reading.
        if (r->changes) {
            // The bytes it reads stay with it, where the reading held them.
            auto fresh = TRY(open(pdf));
            fresh->source = std::move(r->source);
            r = std::move(fresh);
        }
        TRY_STATUS(read_pages(*r));
        marked = rewritten(*r, bookmarks, highlights);
    }
    if (marked->ok()) (*marked)->reading = std::shared_ptr<Reading>(std::move(r));
    return std::move(*marked);
}

constexpr MarksEngine kEngine{prepare_reading, publish_highlights, prepared_bytes, mark, find_page_box};

}  // namespace

}  // namespace pdf_write

KESTROVA_MODULE_ENTRY const void* kestrova_module_table(const char* table_id) {
    using pdf_write::MarksEngine;
    return std::string_view(table_id) == MarksEngine::kTableId ? &pdf_write::kEngine : nullptr;
}
