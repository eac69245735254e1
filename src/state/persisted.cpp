/*
 * Keeps the last and recent PDFs, the search roots and the editor preferences in one JSON document
 * of the data folder. Each change reads the whole document, alters its own keys and writes
 * everything back, so keys it does not know survive. The functions that take the application state
 * hold its `files_lock` from the read to the write, so that one change does not undo another.
 * Preferences go through the same normalizing step on reading and on saving.
 */
#include "state/persisted.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "state/json_io.h"
#include "state/paths.h"
#include "state/text.h"

namespace state {

using json = nlohmann::json;

fs::path state_file(const fs::path& data_dir) { return data_dir / "state.json"; }

namespace {

// `load_state` of a document already read.
json load_state_from(json s) {
    // Only missing keys are filled in; a present key keeps its value, even one of another type.
    if (!s.contains("last_pdf")) s["last_pdf"] = nullptr;
    if (!s.contains("recent_pdfs")) s["recent_pdfs"] = json::array();
    if (!s.contains("search_roots")) s["search_roots"] = json::array();
    return s;
}

}  // namespace

json load_state(const fs::path& data_dir, DocumentRead mode) {
    return load_state_from(read_json_object(state_file(data_dir), mode));
}

// A failed write is only reported on stderr, and the caller goes on. `save_editor_prefs` writes
// for itself because it returns the error.
void write_state_record(const fs::path& data_dir, const json& state, std::string_view what) {
    if (auto written = write_json_atomic(state_file(data_dir), state); !written.ok())
        std::fprintf(stderr, "kestrova: could not record %.*s in state.json: %s\n", static_cast<int>(what.size()),
                     what.data(), written.message().c_str());
}

// Puts `entry` first and keeps the rest in order: with limit 3, adding b to [a, b, c] gives [b, a,
// c]. Values that are not texts and paths that no longer exist drop out along the way.
void push_recent(json& s, const char* key, const std::string& entry, std::size_t limit) {
    json list = json::array({entry});
    if (s.contains(key) && s[key].is_array()) {
        for (const auto& e : s[key]) {
            // The new entry already counts towards the limit, and stopping here spares the file
            // system checks for the rest.
            if (list.size() >= limit) break;
            if (!e.is_string()) continue;
            const auto& t = e.get_ref<const std::string&>();
            if (t == entry || !path_exists(fs::path(t))) continue;
            list.push_back(t);
        }
    }
    s[key] = std::move(list);
}

void record_opened_pdf(AppState& app, const fs::path& pdf) {
    std::lock_guard lock(app.files_lock);
    // The canonical form gives one file reached by two spellings a single entry in the list.
    const auto canonical = canonical_or_absolute(pdf);
    const auto p = lossy_utf8(canonical.native());
    // Kept unchanged for the comparison below. An unreadable document is moved aside and read as
    // empty, which differs from `s`, so a new one is written.
    const auto stored = read_json_object(state_file(app.data_dir), DocumentRead::ForRewrite);
    auto s = load_state_from(stored);
    s["last_pdf"] = p;
    push_recent(s, "recent_pdfs", p, 25);
    // The root folder is its own parent, and would otherwise be recorded as a search root.
    if (canonical.has_parent_path() && canonical.parent_path() != canonical)
        push_recent(s, "search_roots", lossy_utf8(canonical.parent_path().native()), 10);
    // A reader going through a PDF chunk by chunk records the same PDF on
    // every call: the document is rewritten (and synced) only when that
    // changes what it holds.
    if (stored == s) return;
    write_state_record(app.data_dir, s, "the opened PDF");
}

namespace {

// Halves go away from zero on both sides: 13.5 gives 14 and -13.5 gives -14.
double round_half_away(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

json default_prefs() {
    return {{"customFont", ""}, {"fontFamily", "mono"}, {"fontSize", 13}, {"lineHeight", 1.55}, {"lineWrap", true}};
}

// The dropped characters are all ASCII, so removing them byte by byte cannot split a multi-byte
// UTF-8 character. Trimming comes last because the cut can leave a blank at the end.
std::string clean_custom_font(const std::string& text) {
    std::string kept;
    for (char c : text) {
        switch (c) {
        case '\n': case '\r': case '"': case '\'': case ';': case '<': case '>': case '{': case '}':
            continue;
        default:
            kept += c;
        }
    }
    return trim(utf8_prefix(lossy_utf8(kept), 80));
}

}  // namespace

// Each field is judged alone: one that is missing or of the wrong type leaves the base's value.
// The base itself is copied unchecked, so it should already be normalized.
json normalize_editor_prefs(const json* value, const json* base) {
    json out = base && base->is_object() ? *base : default_prefs();
    if (!value || !value->is_object()) return out;
    const json& v = *value;
    if (auto it = v.find("fontSize"); it != v.end() && it->is_number()) {
        std::int64_t size;
        if (it->is_number_float()) {
            const double d = it->get<double>();
            // The clamp keeps the cast within 64 bits, since converting a larger double is
            // undefined. Infinity and NaN give the default 13.
            size = std::isfinite(d) ? static_cast<std::int64_t>(std::clamp(round_half_away(d), -1e18, 1e18)) : 13;
        } else if (it->is_number_unsigned()) {
            // An unsigned value above the signed range would turn negative in the cast and end up
            // as 10, so whatever exceeds 28 is set to 28 beforehand.
            size = 28;
            if (it->get<std::uint64_t>() <= 28) size = static_cast<std::int64_t>(it->get<std::uint64_t>());
        } else {
            size = it->get<std::int64_t>();
        }
        out["fontSize"] = std::clamp<std::int64_t>(size, 10, 28);
    }
    if (auto it = v.find("fontFamily"); it != v.end() && it->is_string()) {
        const auto family = trim(it->get<std::string>());
        static const char* allowed[] = {"mono", "fira", "serif", "system", "custom", "cascadia", "jetbrains"};
        for (const char* a : allowed)
            if (family == a) out["fontFamily"] = family;
    }
    if (auto it = v.find("customFont"); it != v.end() && it->is_string())
        out["customFont"] = clean_custom_font(it->get<std::string>());
    if (auto it = v.find("lineHeight"); it != v.end() && it->is_number()) {
        double h = it->get<double>();
        // NaN would pass through the clamp unchanged, since its comparisons are false.
        if (std::isnan(h)) h = 1.55;
        h = std::clamp(h, 1.2, 2.2);
        // Rounds to two decimals: 1.234 becomes 123.4, then 123, then 1.23.
        out["lineHeight"] = round_half_away(h * 100.0) / 100.0;
    }
    if (auto it = v.find("lineWrap"); it != v.end() && it->is_boolean()) out["lineWrap"] = it->get<bool>();
    return out;
}

json get_editor_prefs(AppState& app) {
    std::lock_guard lock(app.files_lock);
    const auto s = load_state(app.data_dir);
    const auto it = s.find("editor_prefs");
    // Stored preferences are normalized on every read, so a hand-edited font size of 99 comes back
    // as 28.
    return normalize_editor_prefs(it != s.end() ? &*it : nullptr, nullptr);
}

common::Result<json> save_editor_prefs(AppState& app, const json& value) {
    std::lock_guard lock(app.files_lock);
    auto s = load_state(app.data_dir, DocumentRead::ForRewrite);
    const auto it = s.find("editor_prefs");
    // The stored preferences are the base, so a partial change keeps the rest: saving only a font
    // size leaves a stored "serif" in place.
    const auto current = normalize_editor_prefs(it != s.end() ? &*it : nullptr, nullptr);
    auto result = normalize_editor_prefs(&value, &current);
    s["editor_prefs"] = result;
    TRY_STATUS(write_json_atomic(state_file(app.data_dir), s));
    return result;
}

}  // namespace state
