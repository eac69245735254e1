/*
 * Builds the bytes that go behind an existing PDF so that a reader sees new versions of some
 * objects. Objects are written first, each noting its offset in a shared entry list; the trailer
 * is assembled next, and the sorted list then becomes either a classic table or a cross-reference
 * stream. The result holds only the tail, so recorded offsets count from the start of the source
 * and hold only if the tail directly follows those same bytes.
 */
#include "pdf_write/qpdf/update.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>

#include "pdf_write/qpdf/object_text.h"

namespace pdf_write {

std::optional<std::uint64_t> last_startxref(std::string_view pdf) {
    const auto tail_start = pdf.size() > 1024 ? pdf.size() - 1024 : 0;
    const auto at = pdf.rfind("startxref");
    // Only a keyword that begins within the last 1024 bytes counts: in a file of 5000 bytes, one
    // at 3975 is refused and one at 3976 accepted.
    if (at == std::string_view::npos || at < tail_start) return std::nullopt;
    auto rest = pdf.substr(at + 9);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\r' || rest.front() == '\n' || rest.front() == '\t'))
        rest.remove_prefix(1);
    std::uint64_t offset = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), offset);
    // A missing number, one too large for 64 bits, or an offset at or past the end of the file
    // gives no result.
    if (ec != std::errc() || end == rest.data() || offset >= pdf.size()) return std::nullopt;
    return offset;
}


namespace {

// A second file identifier for the update: the first stays (the same
// document), the second follows the content, as a writer of updates should.
std::string update_identifier(std::string_view bytes) {
    // Eight bytes a step: the update of a thousand marks is half a megabyte.
    std::uint64_t lanes[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
    const auto mix = [](std::uint64_t h, std::uint64_t word) {
        // Multiplication carries changes only towards the higher bits; the shift below brings them
        // back down, so that the next step spreads them again.
        h = (h ^ word) * 0x9e3779b97f4a7c15ull;
        return h ^ (h >> 29);
    };
    std::size_t i = 0;
    for (; i + 16 <= bytes.size(); i += 16) {
        std::uint64_t a, b;
        std::memcpy(&a, bytes.data() + i, 8);
        std::memcpy(&b, bytes.data() + i + 8, 8);
        lanes[0] = mix(lanes[0], a);
        lanes[1] = mix(lanes[1], b);
    }
    // Up to 15 bytes are left over, and they go one by one into the first lane.
    for (; i < bytes.size(); ++i) lanes[0] = mix(lanes[0], static_cast<unsigned char>(bytes[i]));
    // The length is mixed in, then each lane takes in the other, so both halves of the identifier
    // depend on the whole input.
    lanes[0] = mix(mix(lanes[0], bytes.size()), lanes[1]);
    lanes[1] = mix(lanes[1], lanes[0]);
    std::string out;
    for (const std::uint64_t h : lanes)
        for (int k = 7; k >= 0; --k) out += static_cast<char>((h >> (8 * k)) & 0xFF);
    return out;
}

// `value` in `width` decimal digits, zeros in front, as a table entry has
// it; a value with more digits has no entry that can hold it.
void put_digits(std::string& out, std::uint64_t value, int width) {
    // With width 5 the limit is 100000: 17 becomes "00017", while 100000 throws instead of
    // shifting the columns.
    std::uint64_t limit = 1;
    for (int i = 0; i < width; ++i) limit *= 10;
    if (value >= limit) throw std::runtime_error("a cross-reference table cannot hold offset or generation " + std::to_string(value));
    char buf[20];
    for (int i = width - 1; i >= 0; --i, value /= 10) buf[i] = static_cast<char>('0' + value % 10);
    out.append(buf, static_cast<std::size_t>(width));
}

void put_big_endian(std::string& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Where an update writes an object; each object is written once.
struct XrefEntry {
    int number;
    std::uint64_t offset;
    int generation;
};

// Runs of consecutive object numbers among entries sorted by number, as
// cross-reference sections list them.
std::vector<std::pair<int, int>> number_runs(const std::vector<XrefEntry>& entries) {
    // Numbers 3, 4, 5, 9 give (3,3) and (9,1). Unsorted input would split into more runs than
    // needed.
    std::vector<std::pair<int, int>> runs;
    for (const auto& e : entries) {
        if (!runs.empty() && runs.back().first + runs.back().second == e.number) ++runs.back().second;
        else runs.emplace_back(e.number, 1);
    }
    return runs;
}

}  // namespace

std::string incremental_update(QPDF& doc, std::string_view pdf, std::vector<Handle>& changed,
                               const Changes::Texts& texts, std::uint64_t prev, bool xref_stream, int listed) {
    std::string out;
    std::size_t expected = 64 * (changed.size() + texts.size()) + 1024;
    for (const auto& [id, given] : texts) expected += given.size();
    out.reserve(expected);
    // Objects must start on a line of their own.
    if (!pdf.empty() && pdf.back() != '\n' && pdf.back() != '\r') out += '\n';
    // For a source of 1000 bytes without a final line break, `out` already holds one byte, so the
    // first object is recorded at 1001.
    const auto base = static_cast<std::uint64_t>(pdf.size());
    std::vector<XrefEntry> entries;
    entries.reserve(changed.size() + texts.size() + 1);
    ObjectText text;
    const auto begin_object = [&](const QPDFObjGen& id) {
        // The entry is taken before anything is appended, so that its offset points at the first
        // digit of the object's header.
        entries.push_back({id.getObj(), base + out.size(), id.getGen()});
        append_number(out, id.getObj());
        out += ' ';
        append_number(out, id.getGen());
        out += " obj\n";
    };
    std::set<QPDFObjGen> written;
    for (auto& object : changed) {
        const auto id = object.getObjGen();
        written.insert(id);
        begin_object(id);
        // The binary search relies on `texts` being sorted by object id. A ready text takes
        // precedence over writing out the handle.
        const auto given = std::lower_bound(texts.begin(), texts.end(), id,
                                            [](const auto& entry, const QPDFObjGen& key) { return entry.first < key; });
        if (given != texts.end() && given->first == id) out += given->second;
        else text.append(out, object, true);
        out += "\nendobj\n";
    }
    // The objects that exist only as text.
    for (const auto& [id, given] : texts) {
        if (written.count(id)) continue;
        begin_object(id);
        out += given;
        out += "\nendobj\n";
    }

    // The trailer starts empty and takes over only chosen keys, so entries describing the old
    // section, such as its /W or /Index, don't leak into the new one.
    auto old_trailer = doc.getTrailer();
    auto trailer = Handle::newDictionary();
    for (const char* key : {"/Root", "/Info"})
        if (old_trailer.hasKey(key)) trailer.replaceKey(key, old_trailer.getKey(key));
    if (auto id = old_trailer.getKey("/ID"); id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString())
        trailer.replaceKey("/ID", Handle::newArray({id.getArrayItem(0), Handle::newString(update_identifier(out))}));
    trailer.replaceKey("/Prev", Handle::newInteger(static_cast<long long>(prev)));
    // /Size must lie above the highest object number: an old size of 50 with object 60 written
    // gives 61.
    long long size = old_trailer.getKey("/Size").isInteger() ? old_trailer.getKey("/Size").getIntValue() : 0;
    // Both the runs and the highest number read from the back need this order.
    std::sort(entries.begin(), entries.end(), [](const XrefEntry& a, const XrefEntry& b) { return a.number < b.number; });
    if (!entries.empty()) size = std::max<long long>(size, entries.back().number + 1);

    if (!xref_stream) {
        const auto xref_at = base + out.size();
        out += "xref\n";
        // `k` walks the entries across all runs, in step with the counts, since the runs were made
        // from this same sorted list.
        std::size_t k = 0;
        for (const auto& [first, count] : number_runs(entries)) {
            out += std::to_string(first) + " " + std::to_string(count) + "\n";
            for (int n = 0; n < count; ++n, ++k) {
                put_digits(out, entries[k].offset, 10);
                out += ' ';
                put_digits(out, static_cast<std::uint64_t>(entries[k].generation), 5);
                // The two-byte line end makes each entry exactly 20 bytes (10 + 1 + 5 + 4), the
                // fixed size by which readers find entries.
                out += " n\r\n";
            }
        }
        trailer.replaceKey("/Size", Handle::newInteger(size));
        out += "trailer\n" + trailer.unparse() + "\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
        return out;
    }

    // The stream is an object of its own, under a number nothing else has,
    // and lists itself.
    int self = std::max(static_cast<int>(size), listed + 1);
    // Taken before the stream is written, because its own entry must carry this offset.
    const auto self_at = base + out.size();
    // Above every number written, so the order stays.
    entries.push_back({self, self_at, 0});
    // The stream comes last, so its offset is the largest, and a width that holds it holds the
    // others too.
    const int offset_width = self_at < (1ull << 32) ? 4 : 8;
    std::string data;
    auto index = Handle::newArray();
    std::size_t k = 0;
    for (const auto& [first, count] : number_runs(entries)) {
        index.appendItem(Handle::newInteger(first));
        index.appendItem(Handle::newInteger(count));
        for (int n = 0; n < count; ++n, ++k) {
            // Type 1 marks an object that stands uncompressed at an offset. With four-byte offsets
            // a row is 1 + 4 + 2 = 7 bytes, which must agree with /W below.
            data += '\x01';
            put_big_endian(data, entries[k].offset, offset_width);
            put_big_endian(data, static_cast<std::uint64_t>(entries[k].generation), 2);
        }
    }
    trailer.replaceKey("/Type", Handle::newName("/XRef"));
    trailer.replaceKey("/Size", Handle::newInteger(self + 1));
    trailer.replaceKey("/W", Handle::newArray({Handle::newInteger(1), Handle::newInteger(offset_width), Handle::newInteger(2)}));
    trailer.replaceKey("/Index", index);
    // Counts the rows alone, not the line breaks that set them off from the stream keywords.
    trailer.replaceKey("/Length", Handle::newInteger(static_cast<long long>(data.size())));
    // The trailer's dictionary serves as the stream's dictionary here, so no separate trailer
    // section follows.
    out += std::to_string(self) + " 0 obj\n" + trailer.unparse() + "\nstream\n" + data + "\nendstream\nendobj\n";
    out += "startxref\n" + std::to_string(self_at) + "\n%%EOF\n";
    return out;
}

}  // namespace pdf_write
