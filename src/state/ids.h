#pragma once
// Ids, times, digests and base64.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "common/result.h"

namespace state {

/// A random version-4 UUID in lower-case hyphenated form (36 characters).
std::string uuid_v4();

/// "{prefix}{unix seconds}_{6 hex digits of a fresh UUID}", e.g. "ann_1700000000_3fa9c1".
std::string new_id(std::string_view prefix);

/// The first six hex digits of a fresh UUID.
std::string random_hex6();

/// Seconds since the Unix epoch with fraction.
double now_secs();

/// Whole seconds since the Unix epoch.
std::int64_t now_unix();

// The digests fail only when the digest module cannot be loaded (a broken
// installation): "Cannot load the digest_openssl module: {reason}".

/// First 8 bytes of SHA-256 as 16 lower-case hex digits: the content mark of files.
common::Result<std::string> content_digest_hex(std::string_view bytes);

/// Full SHA-256 / SHA-512 as lower-case hex.
common::Result<std::string> sha256_hex(std::string_view bytes);
common::Result<std::string> sha512_hex(std::string_view bytes);

/// A SHA-512 digest fed piece by piece, for files too large to hold whole.
/// Without the digest module, feeding does nothing and the end is its error.
class Sha512Stream {
public:
    Sha512Stream();
    ~Sha512Stream();
    Sha512Stream(const Sha512Stream&) = delete;
    Sha512Stream& operator=(const Sha512Stream&) = delete;

    void update(std::string_view bytes);
    /// The digest of everything fed so far, as 128 lower-case hex digits.
    /// Call once; the stream is spent afterwards.
    common::Result<std::string> finish_hex();

private:
    const struct DigestEngine* m_engine = nullptr;
    std::string m_load_error;
    void* m_context = nullptr;
};

/// Base64 lives in common, where the window's answers reach it too.
using common::Base64Form;
using common::base64_decode;
using common::base64_encode;

}  // namespace state
