// SHA-256 and SHA-512 through OpenSSL, as a module library: loaded at the
// first digest (the content marks of .tex files, the check of a download).

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "platform/loader/loader.h"
#include "state/digest_engine.h"

namespace state {
namespace {

// A value other than `Sha512` selects SHA-256.
const EVP_MD* algorithm_of(int algorithm) { return algorithm == DigestEngine::Sha512 ? EVP_sha512() : EVP_sha256(); }

std::string digest(int algorithm, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &length, algorithm_of(algorithm), nullptr);
    // The result is the raw digest, 32 or 64 bytes, not hex. It can hold zero bytes, so the length
    // is passed along.
    return std::string(reinterpret_cast<const char*>(out), length);
}

// The caller owns the returned context and must hand it to `finish`, the one function here that
// frees it.
void* begin(int algorithm) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, algorithm_of(algorithm), nullptr);
    return context;
}

void update(void* context, std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context), bytes.data(), bytes.size());
}

std::string finish(void* context) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    auto* md = static_cast<EVP_MD_CTX*>(context);
    EVP_DigestFinal_ex(md, out, &length);
    EVP_MD_CTX_free(md);
    return std::string(reinterpret_cast<const char*>(out), length);
}

// The functions are given by position, so their order has to follow that of the table's members.
constexpr DigestEngine kEngine{digest, begin, update, finish};

}  // namespace
}  // namespace state

// Answers null for a table id other than the digest engine's. The table is static, so the caller
// must not free it.
KESTROVA_MODULE_ENTRY const void* kestrova_module_table(const char* table_id) {
    using state::DigestEngine;
    return std::string_view(table_id) == DigestEngine::kTableId ? &state::kEngine : nullptr;
}
