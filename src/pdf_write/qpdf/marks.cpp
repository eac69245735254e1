// Use qpdf without its deprecated PointerHolder compatibility layer.
#define POINTERHOLDER_TRANSITION 4

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "pdf_write/pdf_write.h"
#include "state/state.h"

namespace pdf_write {

using json = nlohmann::json;
using Handle = QPDFObjectHandle;

namespace {

constexpr int kMaxBoxLookups = 8;
constexpr int kMaxOutlineItems = 5000;

// A rectangle of a highlight in fractions of the page box, top-left origin.
struct FracRect {
    double x, y, w, h;
};

// The reals of the writer are single precision, written in their shortest
// fixed form (PDF has no exponent notation).
Handle real(double value) {
    const auto f = static_cast<float>(value);
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
    return Handle::newReal(std::string(buf, res.ptr));
}

// The values of one rewrite that the highlights share, each made once:
// the highlights of a page repeat the same few coordinates, and building
// a qpdf object per number is much of the cost of a large set of marks.
// Nothing changes these objects once made, so one handle may stand in
// several annotations.
class SharedValues {
public:
    Handle real(double value) {
        const auto f = static_cast<float>(value);
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        auto [it, added] = reals_.try_emplace(bits);
        if (added) it->second = pdf_write::real(value);
        return it->second;
    }

    // The highlight colour, [1 0.85 0.2] in DeviceRGB.
    Handle yellow() {
        if (yellow_.isNull()) yellow_ = Handle::newArray({real(1.0), real(0.85), real(0.2)});
        return yellow_;
    }

    const Handle annot = Handle::newName("/Annot");
    const Handle highlight = Handle::newName("/Highlight");
    const Handle print_flag = Handle::newInteger(4);

private:
    std::unordered_map<std::uint32_t, Handle> reals_;
    Handle yellow_ = Handle::newNull();
};

std::optional<std::int64_t> page_number(const json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>() & INT64_MAX);
    const auto n = value.get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return n;
}

std::optional<std::int64_t> object_page(const json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto it = item.find("page");
    if (it == item.end()) return std::nullopt;
    return page_number(*it);
}

std::optional<FracRect> frac_rect(const json& value) {
    if (!value.is_object()) return std::nullopt;
    double v[4];
    const char* keys[] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
        const auto it = value.find(keys[i]);
        if (it == value.end() || !it->is_number()) return std::nullopt;
        v[i] = it->get<double>();
    }
    return FracRect{v[0], v[1], v[2], v[3]};
}

std::vector<FracRect> highlight_rects(const json& hl) {
    std::vector<FracRect> rects;
    if (const auto it = hl.find("rects"); it != hl.end() && it->is_array())
        for (const auto& r : *it)
            if (auto fr = frac_rect(r)) rects.push_back(*fr);
    if (rects.empty())
        if (const auto it = hl.find("rect"); it != hl.end())
            if (auto fr = frac_rect(*it)) rects.push_back(*fr);
    return rects;
}

std::string text_member(const json& obj, const char* key) {
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_text_member(const json& obj, const char* key) {
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string();
}

std::string highlight_contents(const json& hl) {
    if (auto comment = state::trim(text_member(hl, "comment")); !comment.empty()) return comment;
    return state::trim(text_member(hl, "quote"));
}

bool is_program_annotation(Handle& element) {
    if (!element.isIndirect() || !element.isDictionary()) return false;
    auto nm = element.getKey("/NM");
    if (!nm.isString()) return false;
    return nm.getStringValue().starts_with(kMarkPrefix);
}

// A rectangle in the page's user space.
struct PageRect {
    double left, right, top, bottom;
};

// The highlight's rectangles mapped onto the page box; empty when it has
// none, or when one lands outside what a single-precision real can hold.
std::vector<PageRect> page_rects(const json& hl, const std::array<double, 4>& box) {
    const double w = std::max(box[2] - box[0], 1.0);
    const double h = std::max(box[3] - box[1], 1.0);
    std::vector<PageRect> out;
    for (const auto& r : highlight_rects(hl)) {
        const PageRect p{box[0] + r.x * w, box[0] + (r.x + r.w) * w, box[3] - r.y * h, box[3] - (r.y + r.h) * h};
        for (const double v : {p.left, p.right, p.top, p.bottom})
            if (!std::isfinite(static_cast<float>(v))) return {};
        out.push_back(p);
    }
    return out;
}

Handle make_highlight(SharedValues& shared, const json& hl, std::size_t n, Handle& page,
                      const std::vector<PageRect>& rects) {
    std::vector<Handle> quads;
    quads.reserve(rects.size() * 8);
    PageRect bounds = rects.front();
    for (const auto& r : rects) {
        const auto left = shared.real(r.left), right = shared.real(r.right);
        const auto top = shared.real(r.top), bottom = shared.real(r.bottom);
        for (const auto* v : {&left, &top, &right, &top, &left, &bottom, &right, &bottom}) quads.push_back(*v);
        bounds.left = std::min(bounds.left, r.left), bounds.bottom = std::min(bounds.bottom, r.bottom);
        bounds.right = std::max(bounds.right, r.right), bounds.top = std::max(bounds.top, r.top);
    }
    const std::vector<Handle> rect = {shared.real(bounds.left), shared.real(bounds.bottom),
                                      shared.real(bounds.right), shared.real(bounds.top)};

    const std::string id = is_text_member(hl, "id") ? text_member(hl, "id") : std::string("hl");
    auto annot = Handle::newDictionary();
    annot.replaceKey("/Type", shared.annot);
    annot.replaceKey("/Subtype", shared.highlight);
    annot.replaceKey("/Rect", Handle::newArray(rect));
    annot.replaceKey("/QuadPoints", Handle::newArray(quads));
    annot.replaceKey("/C", shared.yellow());
    annot.replaceKey("/CA", shared.real(0.35));
    annot.replaceKey("/F", shared.print_flag);
    annot.replaceKey("/P", page);
    annot.replaceKey("/NM", Handle::newString(std::string(kMarkPrefix) + id + "-" + std::to_string(n)));
    if (const auto contents = highlight_contents(hl); !contents.empty())
        annot.replaceKey("/Contents", Handle::newString(encode_text_string(contents)));
    return annot;
}

// Rewrites the "Annots" of every page: the program's old highlights out,
// this call's in.
void write_highlights(QPDF& doc, std::vector<Handle>& pages, const json& highlights) {
    SharedValues shared;
    std::map<std::size_t, std::vector<const json*>> by_page;
    for (const auto& hl : highlights) {
        const auto n = object_page(hl);
        if (!n || *n < 1 || static_cast<std::uint64_t>(*n) > pages.size()) continue;
        by_page[static_cast<std::size_t>(*n)].push_back(&hl);
    }
    for (std::size_t number = 1; number <= pages.size(); ++number) {
        auto& page = pages[number - 1];
        if (!page.isDictionary()) continue;
        std::vector<Handle> annots;
        if (auto existing = page.getKey("/Annots"); existing.isArray())
            for (auto& element : existing.getArrayAsVector())
                if (!is_program_annotation(element)) annots.push_back(element);

        if (const auto group = by_page.find(number); group != by_page.end()) {
            const auto box = page_box(doc, page.getObjGen());
            std::size_t n = 0;
            for (const json* hl : group->second) {
                const auto index = n++;
                const auto rects = page_rects(*hl, box);
                if (rects.empty()) continue;
                annots.push_back(doc.makeIndirectObject(make_highlight(shared, *hl, index, page, rects)));
            }
        }
        if (annots.empty()) page.removeKey("/Annots");
        else page.replaceKey("/Annots", Handle::newArray(annots));
    }
}

Handle make_bookmark(const json& bm, Handle& page, const std::array<double, 4>& box) {
    std::string title = bm.is_object() ? state::trim(text_member(bm, "title")) : std::string();
    if (title.empty()) title = "Bookmark";
    auto dest = Handle::newArray();
    dest.appendItem(page);
    dest.appendItem(Handle::newName("/XYZ"));
    dest.appendItem(Handle::newNull());
    dest.appendItem(real(box[3]));
    dest.appendItem(Handle::newNull());
    auto item = Handle::newDictionary();
    item.replaceKey("/Title", Handle::newString(encode_text_string(title)));
    item.replaceKey("/Dest", dest);
    item.replaceKey(std::string(kBookmarkKey), Handle::newInteger(1));
    return item;
}

// The user's top-level outline items, in chain order.
std::vector<Handle> kept_outline_items(Handle& outline) {
    std::vector<Handle> kept;
    if (!outline.isDictionary()) return kept;
    auto item = outline.getKey("/First");
    if (!item.isIndirect()) return kept;
    std::set<QPDFObjGen> seen;
    for (int count = 0; count < kMaxOutlineItems; ++count) {
        // A chain that loops back would otherwise list items twice.
        if (!seen.insert(item.getObjGen()).second) break;
        if (!item.isDictionary()) {
            kept.push_back(item);
            break;
        }
        if (!item.hasKey(std::string(kBookmarkKey))) kept.push_back(item);
        auto next = item.getKey("/Next");
        if (!next.isIndirect()) break;
        item = next;
    }
    return kept;
}

void write_bookmarks(QPDF& doc, std::vector<Handle>& pages, const json& bookmarks) {
    auto root = doc.getTrailer().getKey("/Root");
    if (!root.isIndirect()) return;
    const bool catalog_ok = root.isDictionary();
    auto outline = catalog_ok ? root.getKey("/Outlines") : Handle::newNull();
    const bool existed = outline.isIndirect();

    std::vector<Handle> items;
    for (const auto& bm : bookmarks) {
        const std::int64_t number = bm.is_object() && bm.contains("page") ? page_number(bm.at("page")).value_or(1) : 1;
        if (number < 1 || static_cast<std::uint64_t>(number) > pages.size()) continue;
        auto& page = pages[static_cast<std::size_t>(number - 1)];
        items.push_back(doc.makeIndirectObject(make_bookmark(bm, page, page_box(doc, page.getObjGen()))));
    }
    for (auto& kept : kept_outline_items(outline)) items.push_back(kept);

    if (items.empty()) {
        if (existed && catalog_ok) root.removeKey("/Outlines");
        return;
    }
    // An outline reference that leads nowhere gets a fresh dictionary, or
    // the items would hang from nothing.
    if (!existed || !outline.isDictionary()) outline = doc.makeIndirectObject(Handle::newDictionary());
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        if (!item.isDictionary()) continue;
        item.replaceKey("/Parent", outline);
        if (i == 0) item.removeKey("/Prev");
        else item.replaceKey("/Prev", items[i - 1]);
        if (i + 1 == items.size()) item.removeKey("/Next");
        else item.replaceKey("/Next", items[i + 1]);
    }
    outline.replaceKey("/Type", Handle::newName("/Outlines"));
    outline.replaceKey("/First", items.front());
    outline.replaceKey("/Last", items.back());
    outline.replaceKey("/Count", Handle::newInteger(static_cast<long long>(items.size())));
    if (catalog_ok) root.replaceKey("/Outlines", outline);
}

// qpdf writes a cross-reference stream only together with object streams,
// so a source with a stream gets its objects packed into object streams;
// a source with a classic table keeps a table.
std::string save(QPDF& doc, bool source_has_xref_stream) {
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

const json& array_or_empty(const json& args, std::string_view key) {
    static const json empty = json::array();
    const auto* value = state::arg_array(args, key);
    return value ? *value : empty;
}

}  // namespace

std::array<double, 4> page_box(QPDF& doc, const QPDFObjGen& page) {
    auto dict = doc.getObjectByObjGen(page);
    for (int i = 0; i < kMaxBoxLookups; ++i) {
        if (!dict.isDictionary()) break;
        for (const char* key : {"/CropBox", "/MediaBox"}) {
            auto box = dict.getKey(key);
            if (!box.isArray() || box.getArrayNItems() != 4) continue;
            std::array<double, 4> out{};
            bool numbers = true;
            for (int k = 0; k < 4 && numbers; ++k) {
                auto item = box.getArrayItem(k);
                numbers = item.isNumber();
                if (numbers) out[static_cast<std::size_t>(k)] = item.getNumericValue();
            }
            if (numbers) return out;
        }
        auto parent = dict.getKey("/Parent");
        if (!parent.isIndirect()) break;
        dict = parent;
    }
    return {0, 0, 612, 792};
}

std::string encode_text_string(std::string_view utf8) {
    std::string out = "\xFE\xFF";
    auto unit = [&](std::uint32_t u) {
        out += static_cast<char>((u >> 8) & 0xFF);
        out += static_cast<char>(u & 0xFF);
    };
    const auto text = state::lossy_utf8(utf8);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp;
        std::size_t len;
        if (c < 0x80) cp = c, len = 1;
        else if ((c >> 5) == 0x6) cp = c & 0x1F, len = 2;
        else if ((c >> 4) == 0xE) cp = c & 0x0F, len = 3;
        else cp = c & 0x07, len = 4;
        for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

common::Result<std::string> rewrite_with_marks(const std::string& pdf_bytes, const json& bookmarks,
                                               const json& highlights) {
    QPDF doc;
    std::vector<Handle> pages;
    bool xref_stream = false;
    try {
        doc.setSuppressWarnings(true);
        doc.processMemoryFile("PDF", pdf_bytes.data(), pdf_bytes.size());
        pages = doc.getAllPages();
        auto type = doc.getTrailer().getKey("/Type");
        xref_stream = type.isName() && type.getName() == "/XRef";
    } catch (const std::exception& e) {
        return common::Error{std::string("Could not read PDF: ") + e.what()};
    }
    if (pages.empty()) return common::Error{"PDF has no pages."};
    try {
        write_highlights(doc, pages, highlights);
        write_bookmarks(doc, pages, bookmarks);
    } catch (const std::exception& e) {
        return common::Error{std::string("Could not read PDF: ") + e.what()};
    }
    try {
        return save(doc, xref_stream);
    } catch (const std::exception& e) {
        return common::Error{std::string("Failed to write PDF: ") + e.what()};
    }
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
    std::lock_guard lock(app.files_lock);
    auto source = state::read_file(path);
    if (!source) return common::Error{"Could not read PDF: " + source.message()};
    const auto rewritten = TRY(rewrite_with_marks(*source, bookmarks, highlights));

    // The rewritten PDF keeps the permission bits of the one it replaces (a
    // private file stays private).
    if (auto written = state::write_file_atomic(path, rewritten, state::WriteOptions{state::FileMode::KeepExisting});
        !written)
        return write_failure_error(written.error());
    return MarksWritten{bookmarks.is_array() ? bookmarks.size() : 0, highlights.is_array() ? highlights.size() : 0};
}

common::Result<json> write_pdf_native(state::AppState& app, const json& args) {
    const auto path = state::resolve_path_arg(state::arg(args, "path"));
    if (!path) return common::Error{"Invalid PDF path."};
    const json bookmarks = array_or_empty(args, "bookmarks");
    const json highlights = array_or_empty(args, "highlights");
    const auto written = TRY(write_pdf_marks(app, *path, bookmarks, highlights));
    return state::tool_result("Saved bookmarks and highlights into PDF.", written);
}

}  // namespace pdf_write
