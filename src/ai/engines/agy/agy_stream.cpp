// The agy stream reader: one run of the tool, its stream-json events read
// as they come into the run's progress and its result.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ai/engines/cli/cli_engines.h"
#include "ai/engines/cli/cli_process.h"
#include "ai/engines/stream_readers.h"
#include "ai/settings/usage.h"
#include "state/args.h"
#include "state/json_io.h"
#include "state/text.h"

namespace ai {

using json = nlohmann::json;

namespace {

// Any letter case will do: "ERROR: quota" matches, while "Error" with its five characters is
// refused by the length test before substr.
bool starts_with_error_label(std::string_view line) {
    return line.size() >= 6 && state::ascii_lower(line.substr(0, 6)) == "error:";
}

// One string member's value: a view of the line, or of `owned` once an
// escape had to be decoded.
struct FlatText {
    bool present = false;
    // Points into the raw line or into this object's own `owned`. Copying or moving a decoded
    // FlatText could leave the view on the old buffer, so events are passed by reference and their
    // values copied out before the line goes away.
    std::string_view view;
    std::string owned;
};

// The lines that make up nearly all of a stream, read without building a
// document: one object whose members are strings, but for a "step_update"
// object whose members are strings. The members that are used are kept;
// a line of any other shape (a number, a nested value elsewhere, a \u
// escape, a repeated member that is used, bad UTF-8) is refused and read by
// the JSON library, so both give the same event.
struct FlatEvent {
    FlatText event, conversation_id, error, response;
    bool has_step = false;
    FlatText step_conversation_id, step_type, text_delta;
};

class FlatLineReader {
public:
    explicit FlatLineReader(std::string_view line) : m_p(line.data()), m_end(line.data() + line.size()) {}

    // True only if the whole line is one accepted object with nothing but white space after it. On
    // false, `out` may be half filled and must be thrown away, as feed does when it turns to the
    // JSON library.
    bool read(FlatEvent& out) {
        if (!object(out, false)) return false;
        skip_space();
        return m_p == m_end;
    }

private:
    void skip_space() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
    }

    // Calls itself at most once, since a '{' inside the nested object is refused. Both levels
    // write to the same FlatEvent, and `nested` picks which set of slots a key may fill.
    bool object(FlatEvent& out, bool nested) {
        if (m_p == m_end || *m_p != '{') return false;
        ++m_p;
        skip_space();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return true;
        }
        for (;;) {
            FlatText key;
            // Any accepted escape leaves at least one character in `owned`, so this refuses keys
            // written with escapes, and the views compared below are the key's bytes as they stand
            // in the line.
            if (!string(key) || !key.owned.empty()) return false;
            skip_space();
            if (m_p == m_end || *m_p != ':') return false;
            ++m_p;
            skip_space();
            if (m_p == m_end) return false;
            if (*m_p == '{') {
                if (nested || key.view != "step_update" || out.has_step) return false;
                out.has_step = true;
                if (!object(out, true)) return false;
            } else {
                // A member nobody uses has no slot, but its value is still read into `ignored`:
                // bad syntax or bad UTF-8 there must refuse the line just as it would in a used
                // member.
                FlatText* slot = nested ? nested_slot(out, key.view) : top_slot(out, key.view);
                FlatText ignored;
                if (slot && slot->present) return false;
                if (!string(slot ? *slot : ignored)) return false;
                // A string may stand where a used object would: the library
                // keeps the last of repeated members.
                if (!nested && key.view == "step_update") return false;
            }
            skip_space();
            if (m_p == m_end) return false;
            if (*m_p == '}') {
                ++m_p;
                return true;
            }
            if (*m_p != ',') return false;
            ++m_p;
            // A '}' right after a comma is not accepted: the loop goes back to reading a key,
            // which has to start with a quote.
            skip_space();
        }
    }

    static FlatText* top_slot(FlatEvent& e, std::string_view key) {
        if (key == "event") return &e.event;
        if (key == "conversation_id") return &e.conversation_id;
        if (key == "error") return &e.error;
        if (key == "response") return &e.response;
        return nullptr;
    }

    static FlatText* nested_slot(FlatEvent& e, std::string_view key) {
        if (key == "conversation_id") return &e.step_conversation_id;
        if (key == "step_type") return &e.step_type;
        if (key == "text_delta") return &e.text_delta;
        return nullptr;
    }

    struct SpanScan {
        // Only bit 0x80 has a meaning. The word loop sets just that bit, while the tail ORs in
        // whole bytes, so callers must mask it.
        unsigned char high;
        bool low, backslash;
    };

    // Whether a span holds a byte >= 0x80, < 0x20 or a backslash, eight
    // bytes at a time (a test for such a byte in a word is exact).
    static SpanScan scan_span(std::string_view span) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
        std::uint64_t high = 0, low = 0, backslash = 0;
        std::size_t i = 0;
        for (; i + 8 <= span.size(); i += 8) {
            std::uint64_t w;
            // memcpy reads the eight bytes without needing the text to be aligned. Byte order does
            // not matter, as only the presence of a byte is asked for, not its place.
            std::memcpy(&w, span.data() + i, 8);
            high |= w;
            // Subtracting 0x20 from each byte sets its top bit if the byte was smaller: 0x0A gives
            // 0xEA, but 'A' (0x41) gives 0x21. `& ~w` drops bytes that had the bit already, such
            // as 0xC3. A borrow can mark a neighbour wrongly, but only above a byte that was truly
            // low, so the test against zero stays right.
            low |= (w - kOnes * 0x20) & ~w & kHigh;
            // The XOR turns each backslash into a zero byte, and the next line finds zero bytes
            // the same way: 0x00 - 1 gives 0xFF with its top bit set.
            const auto b = w ^ (kOnes * '\\');
            backslash |= (b - kOnes) & ~b & kHigh;
        }
        SpanScan out{static_cast<unsigned char>((high & kHigh) ? 0x80 : 0), low != 0, backslash != 0};
        // The last zero to seven bytes, which do not fill a word.
        for (; i < span.size(); ++i) {
            const auto c = static_cast<unsigned char>(span[i]);
            out.high |= c;
            out.low = out.low || c < 0x20;
            out.backslash = out.backslash || c == '\\';
        }
        return out;
    }

    bool string(FlatText& out) {
        if (m_p == m_end || *m_p != '"') return false;
        const char* start = ++m_p;
        const auto* quote = static_cast<const char*>(std::memchr(start, '"', static_cast<std::size_t>(m_end - start)));
        if (!quote) return false;
        const std::string_view span(start, static_cast<std::size_t>(quote - start));
        const auto [high, low, backslash] = scan_span(span);
        if (backslash) {
            // Goes back to the first backslash. Only the bytes before it are checked for control
            // characters here, since escaped() checks the others as it decodes them.
            m_p = start + span.find('\\');
            const std::string_view before(start, static_cast<std::size_t>(m_p - start));
            for (const char ch : before)
                if (static_cast<unsigned char>(ch) < 0x20) return false;
            return escaped(out, start, (high & 0x80) != 0);
        }
        if (low) return false;
        m_p = quote + 1;
        out.view = span;
        out.present = true;
        // Pure ASCII is valid UTF-8 by definition, so the check is paid for only when some byte is
        // 0x80 or above.
        return (high & 0x80) == 0 || state::is_valid_utf8(span);
    }

    // The rest of a string from its first backslash on, decoded.
    bool escaped(FlatText& out, const char* start, bool wide) {
        // Expects m_p on the first backslash and begins with the plain text before it, so decoding
        // need not start over.
        out.owned.assign(start, m_p);
        while (m_p != m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                // Set only here, after the last push_back: the string may move its buffer while it
                // grows, and an earlier view would then dangle.
                out.view = out.owned;
                out.present = true;
                return !wide || state::is_valid_utf8(out.owned);
            }
            if (c < 0x20) return false;
            wide = wide || c >= 0x80;
            if (c != '\\') {
                out.owned.push_back(static_cast<char>(c));
                ++m_p;
                continue;
            }
            // A backslash as the last byte has no character to go with it; reading on would pass
            // the end of the line.
            if (++m_p == m_end) return false;
            switch (*m_p) {
                case '"': out.owned.push_back('"'); break;
                case '\\': out.owned.push_back('\\'); break;
                case '/': out.owned.push_back('/'); break;
                case 'b': out.owned.push_back('\b'); break;
                case 'f': out.owned.push_back('\f'); break;
                case 'n': out.owned.push_back('\n'); break;
                case 'r': out.owned.push_back('\r'); break;
                case 't': out.owned.push_back('\t'); break;
                default: return false;  // \u and anything else: the library's
            }
            ++m_p;
        }
        return false;
    }

    const char* m_p;
    const char* m_end;
};

// Gathers one run: feed takes the lines in the order they came, then finish hands the result over.
// Later ids, errors, usage and responses replace earlier ones, while text pieces add up.
class AgyStreamReader {
public:
    AgyStreamReader(std::string_view conversation_id, const ProgressFn& progress, const AgyStreamOptions& options)
        : m_progress(progress), m_options(options) {
        // Starts with the id being resumed, so that a stream which names no conversation still
        // reports the one it ran in.
        m_result.conversation_id = state::trim(conversation_id);
    }

    void feed(std::string_view raw) {
        // A cheap test that spares plain text the flat reader. A line it refuses, or one with
        // white space around it, is trimmed and read by the library below.
        if (raw.size() >= 2 && raw.front() == '{' && raw.back() == '}') {
            FlatEvent flat;
            if (FlatLineReader(raw).read(flat)) {
                read_flat_event(flat);
                return;
            }
        }
        const std::string line = state::trim(raw);
        if (line.empty()) return;
        if (line.front() != '{') {
            // Only the first such line is kept, for runs whose failure arrives as plain text
            // instead of an event.
            if (m_result.error_line.empty() && starts_with_error_label(line)) m_result.error_line = line;
            return;
        }
        const auto parsed = state::parse_json(line);
        if (!parsed || !parsed->is_object()) return;
        read_event(*parsed);
    }

    // To be called once, since it moves the result out. The last progress is flushed first, and a
    // response the tool sent whole takes the place of the joined pieces.
    AgyStreamResult finish(const detail::CliProcessResult& process) {
        m_progress.flush(m_pieces);
        m_result.exit_code = process.exit_code;
        m_result.standard_error = process.standard_error;
        m_result.reply = m_response ? std::move(*m_response) : m_pieces.text();
        return std::move(m_result);
    }

private:
    void take_error(const json& object) {
        // A blank error does not wipe out a message that came earlier.
        if (const auto* error = state::arg_text(object, "error"); error && !state::is_blank(*error))
            m_result.error_message = state::trim(*error);
    }

    void take_usage(const json& object) {
        if (auto usage = usage_from_cli_event(object)) m_result.usage = std::move(usage);
    }

    void take_conversation(const json& object) {
        if (const auto* id = state::arg_text(object, "conversation_id")) m_result.conversation_id = *id;
    }

    // Outer members are read before those of the inner object, so where both carry an id or an
    // error the inner one wins. read_flat_event keeps the same order and must be changed along
    // with this.
    void read_event(const json& event) {
        take_conversation(event);
        take_error(event);
        take_usage(event);
        const auto* kind = state::arg_text(event, "event");
        if (kind && *kind == "result") {
            const auto it = event.find("result");
            if (it == event.end() || !it->is_object()) return;
            take_conversation(*it);
            if (const auto* response = state::arg_text(*it, "response")) m_response = *response;
            take_error(*it);
            take_usage(*it);
        } else if (kind && *kind == "step_update") {
            const auto it = event.find("step_update");
            if (it == event.end() || !it->is_object()) return;
            take_conversation(*it);
            read_step(*it);
        } else if (const auto* response = state::arg_text(event, "response")) {
            m_response = *response;
        }
    }

    // `read_event` for a line the flat reader took: its values are all
    // strings, so it holds no usage and no "result" object.
    void read_flat_event(const FlatEvent& e) {
        if (e.conversation_id.present) m_result.conversation_id = std::string(e.conversation_id.view);
        if (e.error.present && !state::is_blank(e.error.view)) m_result.error_message = state::trim(e.error.view);
        // With strings only, "result" cannot be the object read_event asks for, so a response at
        // the top level is passed over here too.
        if (e.event.present && e.event.view == "result") return;
        if (e.event.present && e.event.view == "step_update") {
            if (!e.has_step) return;
            if (e.step_conversation_id.present) m_result.conversation_id = std::string(e.step_conversation_id.view);
            read_step_fields(e.step_type.present ? e.step_type.view : std::string_view(),
                             e.text_delta.present ? &e.text_delta.view : nullptr);
            return;
        }
        if (e.response.present) m_response = std::string(e.response.view);
    }

    void read_step(const json& step) {
        const auto* type_text = state::arg_text(step, "step_type");
        const auto* delta = state::arg_text(step, "text_delta");
        const std::string_view delta_view = delta ? std::string_view(*delta) : std::string_view();
        read_step_fields(type_text ? std::string_view(*type_text) : std::string_view(), delta ? &delta_view : nullptr);
    }

    // `delta` is a pointer so that a missing text_delta (null, the step is shown as a stage)
    // differs from an empty one (still a piece of text). A step without a type arrives as an empty
    // `type`.
    void read_step_fields(std::string_view type, const std::string_view* delta) {
        if (delta) {
            // Text of other kinds of step is not part of the answer and is dropped; a piece
            // without a step type is taken as reply text.
            if (!type.empty() && type != "agent_response") return;
            m_pieces.append(*delta);
            m_progress.report(m_options.streaming_stage, m_pieces);
            return;
        }
        // The user's own input and the start of the answer are not worth a stage of their own.
        if (type.empty() || type == "user_input" || type == "agent_response") return;
        if (state::ascii_lower(type).find("think") != std::string::npos) {
            m_progress.stage("AI thinking...");
            return;
        }
        std::string words(type);
        // Makes the type readable: "run_command" is shown as "AI: run command...".
        std::replace(words.begin(), words.end(), '_', ' ');
        m_progress.stage("AI: " + words + "...");
    }

    detail::ProgressThrottle m_progress;
    // Held by reference, so the options must outlive the reader.
    const AgyStreamOptions& m_options;
    AgyStreamResult m_result;
    detail::StreamTail m_pieces;  // the streamed text pieces, joined as they come
    // Stays unset until the tool sends a response, which is how finish knows whether to fall back
    // on the pieces.
    std::optional<std::string> m_response;
};

}  // namespace

// Only a tool that did not start or was stopped is an error here, and a stopped run's text is
// dropped. A failing exit code comes back inside the result, because the caller has to weigh it
// against the reply and may retry.
common::Result<AgyStreamResult> run_agy_streaming(const std::string& program, const std::vector<std::string>& args,
                                                  const fs::path& cwd, std::string_view conversation_id,
                                                  const state::SharedFlag& stop, const ProgressFn& progress,
                                                  const AgyStreamOptions& options) {
    AgyStreamReader reader(conversation_id, progress, options);
    const auto process = detail::run_cli_process({program, args, cwd, std::nullopt}, stop,
                                                 [&](std::string_view line) { reader.feed(line); });
    if (process.end == detail::CliEnd::NotStarted) return common::Error{"Failed starting agy CLI: " + process.start_error};
    if (process.end == detail::CliEnd::Stopped) return common::Error{options.stop_message};
    return reader.finish(process);
}

namespace detail {

// Runs the same reader over given lines without a process: progress goes nowhere and the exit code
// is set to 0. The options and the progress function are locals declared before the reader, so
// they outlive it.
AgyStreamResult read_agy_lines(const std::vector<std::string>& lines) {
    const ProgressFn progress = [](std::string_view, std::string_view) {};
    const AgyStreamOptions options;
    AgyStreamReader reader("", progress, options);
    for (const auto& line : lines) reader.feed(line);
    CliProcessResult process;
    process.exit_code = 0;
    return reader.finish(process);
}

}  // namespace detail

}  // namespace ai
