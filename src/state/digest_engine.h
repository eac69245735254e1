#pragma once
// What the OpenSSL digest module (the module library "digest_openssl")
// offers the digest functions of src/state/ids.cpp. libcrypto is loaded at
// the first digest, not at every start.

#include <string>
#include <string_view>

namespace state {

struct DigestEngine {
    static constexpr const char* kTableId = "state::DigestEngine/1";
    enum Algorithm { Sha256 = 0, Sha512 = 1 };
    /// The raw digest of the bytes.
    std::string (*digest)(int algorithm, std::string_view bytes);
    /// A digest fed piece by piece: `begin` gives a context that `update`
    /// feeds and `finish` turns into the raw digest and frees.
    void* (*begin)(int algorithm);
    void (*update)(void* context, std::string_view bytes);
    std::string (*finish)(void* context);
};

}  // namespace state
