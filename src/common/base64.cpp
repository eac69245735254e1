#include "common/base64.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12 bits of input: half the lookups of a
// table per character, and the 8 KiB stay in the first-level cache.
struct PairTable {
    char pairs[4096][2];
    constexpr PairTable() : pairs() {
        for (int i = 0; i < 4096; ++i) {
            pairs[i][0] = kAlphabet[i >> 6];
            pairs[i][1] = kAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;

inline void put_pair(char* out, std::uint64_t index) { std::memcpy(out, kPairs.pairs[index & 0xFFF], 2); }

// Eight bytes as one big-endian word, in one load.
inline std::uint64_t load_big_endian(const unsigned char* in) {
    std::uint64_t w;
    std::memcpy(&w, in, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
}

// The eight characters of the six bytes at the top of `w`.
inline void put_six_bytes(char* out, std::uint64_t w) {
    put_pair(out, w >> 52);
    put_pair(out + 2, w >> 40);
    put_pair(out + 4, w >> 28);
    put_pair(out + 6, w >> 16);
}

}  // namespace

std::size_t base64_encode_to(const unsigned char* in, std::size_t size, char* out) {
    char* o = out;
    // Twelve bytes per step, as two words that overlap by two bytes (each
    // read needs eight readable bytes), then six.
    for (; size >= 14; in += 12, size -= 12, o += 16) {
        const auto first = load_big_endian(in), second = load_big_endian(in + 6);
        put_six_bytes(o, first);
        put_six_bytes(o + 8, second);
    }
    for (; size >= 8; in += 6, size -= 6, o += 8) put_six_bytes(o, load_big_endian(in));
    for (; size >= 3; in += 3, size -= 3, o += 4) {
        const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        put_pair(o, v >> 12);
        put_pair(o + 2, v);
    }
    if (size == 1) {
        const std::uint32_t v = std::uint32_t{in[0]} << 16;
        put_pair(o, v >> 12);
        o[2] = '=';
        o[3] = '=';
        o += 4;
    } else if (size == 2) {
        const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8);
        put_pair(o, v >> 12);
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = '=';
        o += 4;
    }
    return static_cast<std::size_t>(o - out);
}

std::string base64_encode(std::string_view bytes) {
    std::string out(base64_length(bytes.size()), '\0');
    base64_encode_to(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
    return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Form form) {
    if (form != Base64Form::Lenient && text.size() % 4 != 0) return std::nullopt;
    if (form == Base64Form::Padded) {
        std::size_t pad = 0;
        while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
        for (std::size_t i = 0; i + pad < text.size(); ++i) {
            const char c = text[i];
            const bool standard = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                  c == '+' || c == '/';
            if (!standard) return std::nullopt;
        }
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+' || c == '-') v = 62;
        else if (c == '/' || c == '_') v = 63;
        else if (c == '=') { padding = true; continue; }
        else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        else return std::nullopt;
        if (padding) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    if (bits >= 6) return std::nullopt;
    // The lenient reading ignores white space, missing padding and stray
    // low bits; the canonical form is exactly what the encoder gives back.
    if (form == Base64Form::Canonical && base64_encode(out) != text) return std::nullopt;
    return out;
}

}  // namespace common
