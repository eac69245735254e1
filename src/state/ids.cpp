/*
 * Makes ids from kernel randomness and the system clock, and hex digests through a table of
 * functions fetched from a loadable module. The one-shot digests ask the loader for that table on
 * each call and hand its error straight back. The stream asks once, in its constructor, and keeps
 * either the table with an open context or the error text, which comes out only at the end. Ids
 * and digests share the same hex conversion.
 */
#include "state/ids.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <random>

#include "platform/loader/loader.h"
#include "state/digest_engine.h"

namespace state {
namespace {

std::string to_hex(const unsigned char* data, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

// `keep` counts bytes, not digits: 8 gives 16 digits. A digest shorter than `keep` is converted
// whole.
std::string to_hex(std::string_view bytes, std::size_t keep) {
    return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), std::min(keep, bytes.size()));
}

// The kernel's random source, which OpenSSL's own generator draws from too.
void random_bytes(unsigned char* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        // The call may fill only part of the buffer or be interrupted by a signal, so the loop
        // goes on from `done`. Another error leaves the rest to the fallback below.
        const auto got = ::getrandom(buf + done, n - done, 0);
        if (got > 0) done += static_cast<std::size_t>(got);
        else if (got < 0 && errno != EINTR) break;
    }
    if (done == n) return;
    // Only a broken system lacks getrandom.
    std::random_device rd;
    for (; done < n; ++done) buf[done] = static_cast<unsigned char>(rd());
}

// The digests come from libcrypto, loaded at the first digest. The module
// is part of the program: without it the installation is broken, and every
// digest answers the loader's error.
common::Result<const DigestEngine*> digests() { return platform::loader::load<DigestEngine>("digest_openssl"); }

common::Result<std::string> digest_hex(int algorithm, std::string_view bytes, std::size_t keep) {
    const auto* engine = TRY(digests());
    return to_hex(engine->digest(algorithm, bytes), keep);
}

}  // namespace

std::string uuid_v4() {
    unsigned char b[16];
    random_bytes(b, 16);
    // The high half of byte 6 is the version and the top two bits of byte 8 the variant: 0xA7
    // becomes 0x47, and 0xFF becomes 0xBF. The third group thus starts with 4, the fourth with 8,
    // 9, a or b.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    const auto hex = to_hex(b, 16);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

// These digits come from bytes 0 to 2, which the version and variant bits leave alone, so all 24
// bits are random.
std::string random_hex6() { return uuid_v4().substr(0, 6); }

std::string new_id(std::string_view prefix) {
    return std::string(prefix) + std::to_string(now_unix()) + "_" + random_hex6();
}

double now_secs() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::int64_t now_unix() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

common::Result<std::string> content_digest_hex(std::string_view bytes) {
    return digest_hex(DigestEngine::Sha256, bytes, 8);
}
common::Result<std::string> sha256_hex(std::string_view bytes) { return digest_hex(DigestEngine::Sha256, bytes, 32); }
common::Result<std::string> sha512_hex(std::string_view bytes) { return digest_hex(DigestEngine::Sha512, bytes, 64); }

Sha512Stream::Sha512Stream() {
    auto engine = digests();
    if (!engine.ok()) {
        m_load_error = engine.message();
        return;
    }
    m_engine = *engine;
    m_context = m_engine->begin(DigestEngine::Sha512);
}

Sha512Stream::~Sha512Stream() {
    // A stream dropped before its end still holds a context; finishing it is what frees it, and
    // the digest is thrown away.
    if (m_context) m_engine->finish(m_context);
}

void Sha512Stream::update(std::string_view bytes) {
    if (m_context) m_engine->update(m_context, bytes);
}

common::Result<std::string> Sha512Stream::finish_hex() {
    if (!m_engine) return common::Error{m_load_error};
    if (!m_context) return common::Error{"the digest was already finished"};
    const auto raw = m_engine->finish(m_context);
    // The engine has just freed the context. Clearing the pointer keeps the destructor from
    // finishing it again and turns a second call into an error.
    m_context = nullptr;
    return to_hex(raw, raw.size());
}

}  // namespace state
