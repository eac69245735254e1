#include "state/ids.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <random>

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

void random_bytes(unsigned char* buf, int n) {
    if (RAND_bytes(buf, n) == 1) return;
    // The system source failed, which OpenSSL reports only on broken systems.
    std::random_device rd;
    for (int i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(rd());
}

std::string digest_hex(const EVP_MD* md, std::string_view bytes, std::size_t keep) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
    return to_hex(out, std::min<std::size_t>(keep, len));
}

}  // namespace

std::string uuid_v4() {
    unsigned char b[16];
    random_bytes(b, 16);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    const auto hex = to_hex(b, 16);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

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

std::string content_digest_hex(std::string_view bytes) { return digest_hex(EVP_sha256(), bytes, 8); }
std::string sha256_hex(std::string_view bytes) { return digest_hex(EVP_sha256(), bytes, 32); }
std::string sha512_hex(std::string_view bytes) { return digest_hex(EVP_sha512(), bytes, 64); }

Sha512Stream::Sha512Stream() : m_context(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_context), EVP_sha512(), nullptr);
}

Sha512Stream::~Sha512Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context)); }

void Sha512Stream::update(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context), bytes.data(), bytes.size());
}

std::string Sha512Stream::finish_hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_context), out, &len);
    return to_hex(out, len);
}

}  // namespace state
