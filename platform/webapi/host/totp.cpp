/*
 * Makes and checks time-based one-time codes: the time is cut into steps, the step number is
 * signed with the account's secret, and six digits are taken from the result. Verify recomputes
 * codes through Code instead of storing any.
 */
#include "totp.h"

#include <sodium.h>

#include <cstdio>
#include <vector>

namespace KEST {

namespace {

const int kStep = 30;
const size_t kSecretBytes = 20;

bool fromHex(const std::string &hex, std::vector<unsigned char> &out) {
    out.resize(hex.size() / 2 + 1);
    size_t len = 0;
    // The length test demands that the whole text was hex: "0a1b" gives 2 bytes for 4 characters
    // and passes.
    if (hex.empty() ||
        sodium_hex2bin(out.data(), out.size(), hex.c_str(), hex.size(), nullptr, &len, nullptr) !=
            0 ||
        len * 2 != hex.size())
        return false;
    out.resize(len);
    return true;
}

}  // namespace

std::string Totp::NewSecret() {
    unsigned char secret[kSecretBytes];
    randombytes_buf(secret, sizeof(secret));
    char hex[kSecretBytes * 2 + 1];
    sodium_bin2hex(hex, sizeof(hex), secret, sizeof(secret));
    sodium_memzero(secret, sizeof(secret));
    return hex;
}

std::string Totp::Code(const std::string &secretHex, time_t when) {
    std::vector<unsigned char> key;
    if (sodium_init() < 0 || !fromHex(secretHex, key)) return "";
    // Times 30 to 59 give counter 1, and 60 starts counter 2. The loop below stores it with the
    // highest byte first.
    uint64_t counter = static_cast<uint64_t>(when) / kStep;
    unsigned char message[8];
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<unsigned char>(counter & 0xff);
        counter >>= 8;
    }
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, message, sizeof(message));
    crypto_auth_hmacsha256_final(&state, mac);
    sodium_memzero(key.data(), key.size());
    // Dynamic truncation as for HOTP.
    int offset = mac[sizeof(mac) - 1] & 0x0f;
    // The offset is at most 15, so the last byte read is 18 of 32; the mask drops the top bit.
    uint32_t bin = (static_cast<uint32_t>(mac[offset] & 0x7f) << 24) |
                   (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                   (static_cast<uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    char code[7];
    snprintf(code, sizeof(code), "%06u", bin % 1000000);
    return code;
}

bool Totp::Verify(const std::string &secretHex, const std::string &code, time_t when) {
    if (code.size() != 6) return false;
    for (int drift = -1; drift <= 1; ++drift) {
        std::string expected = Code(secretHex, when + drift * kStep);
        // An empty code marks a bad secret and must never match. The comparison takes the same
        // time wherever the digits differ.
        if (!expected.empty() && sodium_memcmp(expected.data(), code.data(), 6) == 0) return true;
    }
    return false;
}

}  // namespace KEST
