#pragma once
// The reading of the source for a marks call: qpdf's document, its pages,
// and the plans of those pages, read in parts side by side where the
// document is large, and possibly started before the call's marks came.

// Use qpdf without its deprecated PointerHolder compatibility layer.
#define POINTERHOLDER_TRANSITION 4

#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "pdf_write/engine.h"
#include "pdf_write/qpdf/changes.h"
#include "pdf_write/qpdf/highlights.h"

namespace pdf_write {

class Crew;
class SourceBytes;

// One reading of the source and what a pass made of it: qpdf's document
// and every handle into it, freed together.
struct Reading {
    // The bytes qpdf reads, where the reading holds them itself (one
    // started before its call came, whose caller may hold them too);
    // first, so that they go last.
    std::shared_ptr<SourceBytes> source;
    std::unique_ptr<QPDF> doc = std::make_unique<QPDF>();
    std::vector<Handle> pages;
    bool xref_stream = false;
    // The offset an update's /Prev names, and whether the file can take an
    // update at all, as read before anything else.
    std::optional<std::uint64_t> prev;
    bool takes_update = false;
    // As read when the file was opened.
    Listed listed;
    std::optional<Changes> changes;
    std::vector<Handle> changed;
    // What read the pages in parts; it waits for its helpers, each freeing
    // its own document. Last, so that it goes first.
    std::shared_ptr<Crew> crew;
};

// An update goes only onto a file that qpdf read as it stands: no repaired
// cross-reference (qpdf warns when it had to rebuild one), and no
// encryption (the new objects would have to be encrypted too).
// Errors: "Could not read PDF: {}".
common::Status open_into(Reading& r, std::string_view pdf);

// Errors: "Could not read PDF: {}".
common::Result<std::unique_ptr<Reading>> open(std::string_view pdf);

// Errors: "Could not read PDF: {}", "PDF has no pages.".
common::Status read_pages(Reading& r);

// The pages and their plans for an update; `parts`: how many parts to read
// the pages in, 0 for as many as the document and the machine call for.
// Errors: "Could not read PDF: {}", "PDF has no pages.".
common::Result<std::vector<PagePlan>> plan_update(std::string_view pdf, Reading& r, const PageGroups& groups,
                                                  unsigned parts);

// The engine's read-ahead (see MarksEngine in pdf_write/engine.h).
std::shared_ptr<MarksPreparation> prepare_reading(std::function<bool(std::string&)> read_source, unsigned parts);
void publish_highlights(MarksPreparation* prepared, const nlohmann::json& highlights);
std::string_view prepared_bytes(MarksPreparation* prepared);

// The groups of `highlights` where these are the ones published to
// `prepared`, else none.
const PageGroups* prepared_groups(MarksPreparation* prepared, const nlohmann::json& highlights);

// The reading `prepared` made, where it read exactly `pdf`; its crew plans
// for `groups` meanwhile, which must stay until the reading goes.
std::unique_ptr<Reading> take_reading(MarksPreparation* prepared, std::string_view pdf, const PageGroups& groups);

}  // namespace pdf_write
