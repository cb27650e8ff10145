/*
 * Hashes the bytes with OpenSSL's one-shot EVP_Digest, throwing when it fails, and spells each
 * digest byte as two lower-case hex characters.
 */
#include "tq/core/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tq {

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 digest failed");
    static const char* const hex = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high nibble comes first, so byte 0x3c becomes "3c".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace tq
