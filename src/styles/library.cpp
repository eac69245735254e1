// The library's layout: guide ids and names, and the index with its repair
// against the folder.

#include <charconv>
#include <set>

#include "state/state.h"
#include "styles/styles.h"

namespace styles {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxIdBytes = 80;
constexpr std::size_t kMaxSlugChars = 48;
constexpr std::size_t kMinSlugChars = 3;
constexpr std::size_t kMaxNameChars = 64;
constexpr std::size_t kHeadingSearchLines = 20;
constexpr std::string_view kDefaultName = "Writing Style";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Byte length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC2 && lead < 0xE0) return 2;
    return 1;
}

// The shortest decimal of a number that reads back the same, never with an
// exponent: the text the fallback id digests.
std::string plain_decimal(double value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::to_string(value);
}

std::optional<std::string> heading_of(std::string_view line) {
    const auto trimmed = state::trim(line);
    if (trimmed.rfind("# ", 0) != 0) return std::nullopt;
    auto rest = state::trim(std::string_view(trimmed).substr(2));
    if (rest.empty()) return std::nullopt;
    return rest;
}

std::string strip_char(std::string text, char c) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == c) ++begin;
    while (end > begin && text[end - 1] == c) --end;
    return text.substr(begin, end - begin);
}

std::optional<std::string> front_matter_name(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (state::ascii_lower(state::trim(line.substr(0, colon))) != "name") return std::nullopt;
    auto value = strip_char(strip_char(state::trim(line.substr(colon + 1)), '"'), '\'');
    if (value.empty()) return std::nullopt;
    return value;
}

std::string profile_id_text(const json& profile) {
    if (!profile.is_object()) return {};
    const auto it = profile.find("id");
    return it != profile.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The text of a guide file, when it is UTF-8.
std::optional<std::string> read_utf8(const fs::path& path) {
    auto bytes = state::read_file(path);
    if (!bytes.ok() || !state::is_valid_utf8(bytes.value())) return std::nullopt;
    return bytes.release_value();
}

// The names of the regular files (links followed) with the extension "md"
// in any case, in the order the folder lists them; none when it cannot be
// listed. The type comes with the listing, so only links cost a lookup.
std::vector<std::string> markdown_files(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || state::lowercase_extension(it->path()) != ".md") continue;
        names.push_back(it->path().filename().native());
    }
    return names;
}

}  // namespace

std::string sanitize_style_id(std::string_view text) {
    auto id = state::trim(text);
    if (id.empty() || id.size() > kMaxIdBytes) return {};
    for (char c : id)
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '_') return {};
    return state::ascii_lower(id);
}

fs::path styles_dir(const fs::path& data_dir) {
    auto dir = data_dir / "writing_styles";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

fs::path style_markdown_path(const fs::path& data_dir, std::string_view id) {
    return styles_dir(data_dir) / (std::string(id) + ".md");
}

std::string style_id_from_name(std::string_view name) {
    const auto trimmed = state::trim(name);
    std::string slug;
    bool separated = false;  // a "-" stands for the current run of separators
    for (std::size_t i = 0; i < trimmed.size();) {
        const auto len = std::min(sequence_length(static_cast<unsigned char>(trimmed[i])), trimmed.size() - i);
        const std::string_view ch(trimmed.data() + i, len);
        i += len;
        const char c = ch[0];
        if (len == 1 && (is_ascii_letter(c) || is_ascii_digit(c))) {
            slug += state::ascii_lower(ch);
            separated = false;
        } else if (ch == "-" || ch == "_" || state::is_blank(ch)) {
            if (!slug.empty() && !separated) {
                slug += '-';
                separated = true;
            }
        }
        // Anything else is dropped and does not end a run of separators.
    }
    const auto first = slug.find_first_not_of('-');
    slug = first == std::string::npos ? std::string() : slug.substr(first, slug.find_last_not_of('-') - first + 1);
    if (slug.size() >= kMinSlugChars) return slug.substr(0, kMaxSlugChars);
    const auto seed = std::string(name) + "_" + plain_decimal(state::now_secs());
    // Without the digest module the id is random, as the seed's time makes it anyway.
    auto digest = state::sha256_hex(seed);
    return "style_" + (digest.ok() ? digest.release_value() : state::uuid_v4()).substr(0, 8);
}

std::string style_name_from_markdown(std::string_view markdown, std::string_view fallback) {
    std::string_view text = markdown;
    while (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
    const auto t = state::trim_start(text);
    const std::string_view tv(t);

    std::optional<std::string> name;
    const auto closing = tv.rfind("---", 0) == 0 ? tv.find("\n---", 3) : std::string_view::npos;
    if (closing != std::string_view::npos) {
        for (auto line : state::split_lines(tv.substr(closing + 4)))
            if ((name = heading_of(line))) break;
        if (!name)
            for (auto line : state::split_lines(tv.substr(3, closing - 3)))
                if ((name = front_matter_name(line))) break;
    }
    if (!name) {
        const auto lines = state::split_lines(tv);
        for (std::size_t i = 0; i < lines.size() && i < kHeadingSearchLines && !name; ++i) name = heading_of(lines[i]);
    }
    if (!name) {
        auto fb = state::trim(fallback);
        if (!fb.empty()) name = std::move(fb);
    }
    if (!name) return std::string(kDefaultName);
    return state::utf8_prefix(*name, kMaxNameChars);
}

json load_styles_index(const fs::path& data_dir) {
    const auto dir = styles_dir(data_dir);
    auto doc = state::read_json_file(dir / "index.json");
    json index = doc && doc->is_object() ? std::move(*doc) : json::object();
    if (!index.contains("activeIds")) index["activeIds"] = json::array();
    if (!index.contains("profiles")) index["profiles"] = json::array();
    if (!index.contains("syncExternalAi")) index["syncExternalAi"] = true;

    const auto files = markdown_files(dir);
    const std::set<std::string> names(files.begin(), files.end());
    json profiles = json::array();
    std::set<std::string> known;
    if (index["profiles"].is_array()) {
        for (const auto& profile : index["profiles"]) {
            const auto id = sanitize_style_id(profile_id_text(profile));
            if (id.empty() || !names.count(id + ".md")) continue;
            profiles.push_back(profile);
            known.insert(id);
        }
    }

    for (const auto& file_name : files) {
        const auto path = dir / file_name;
        const auto stem = path.stem().native();
        if (!state::is_valid_utf8(stem)) continue;
        const auto id = sanitize_style_id(stem);
        // Only a file named exactly "{id}.md" is the guide file of that id;
        // adopting "Notes.md" as "notes" would leave a profile whose file is
        // never found where `style_markdown_path` looks for it.
        if (id.empty() || file_name != id + ".md" || known.count(id)) continue;
        const auto text = read_utf8(path).value_or("");
        profiles.push_back({{"id", id},
                            {"name", style_name_from_markdown(text, id)},
                            {"fileName", id + ".md"},
                            {"sourceDesc", "Local Markdown file"},
                            {"updatedAt", state::now_secs()}});
        known.insert(id);
    }

    json active = json::array();
    if (index["activeIds"].is_array())
        for (const auto& entry : index["activeIds"]) {
            if (!entry.is_string()) continue;
            auto id = sanitize_style_id(entry.get<std::string>());
            if (known.count(id)) active.push_back(std::move(id));
        }
    index["profiles"] = std::move(profiles);
    index["activeIds"] = std::move(active);
    return index;
}

bool save_styles_index(const fs::path& data_dir, const json& index) {
    return state::write_json_atomic(styles_dir(data_dir) / "index.json", index).ok();
}

}  // namespace styles
