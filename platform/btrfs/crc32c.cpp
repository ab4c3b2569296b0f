/*
 * Computes a CRC32C that continues from the register passed in, so a long input can be fed in
 * pieces by handing each result to the next call. The first call of crc32c picks the hardware or
 * the table version by the processor's features and keeps that choice. Both take eight bytes per
 * step and the rest one by one, and they must agree for every input.
 */
#include "crc32c.h"

#include <nmmintrin.h>

#include <array>
#include <cstring>

namespace TidewellBtrfs {

namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;  // reflected Castagnoli

// Eight tables so that the portable path consumes eight bytes per step.
struct Tables {
    std::array<std::array<uint32_t, 256>, 8> t{};
    Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
            // Entry 128 shifts down to 1 in seven steps, and the eighth leaves kPolynomial itself.
            t[0][i] = c;
        }
        // t[s][i] stands for byte i followed by s zero bytes, so the first of eight input bytes
        // uses t[7] and the last t[0].
        for (uint32_t i = 0; i < 256; ++i)
            for (size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
    }
};

uint32_t crcPortable(uint32_t crc, const uint8_t *p, size_t n) {
    static const Tables tables;
    const auto &t = tables.t;
    while (n >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        // Relies on a little-endian load, which lines the register up with the first four bytes.
        word ^= crc;
        crc = t[7][word & 0xff] ^ t[6][(word >> 8) & 0xff] ^ t[5][(word >> 16) & 0xff] ^
              t[4][(word >> 24) & 0xff] ^ t[3][(word >> 32) & 0xff] ^ t[2][(word >> 40) & 0xff] ^
              t[1][(word >> 48) & 0xff] ^ t[0][word >> 56];
        p += 8;
        n -= 8;
    }
    while (n--) crc = t[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
    return crc;
}

// May be called only where SSE4.2 is present, which pick checks.
__attribute__((target("sse4.2"))) uint32_t crcHardware(uint32_t crc, const uint8_t *p, size_t n) {
    uint64_t c = crc;
    while (n >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        c = _mm_crc32_u64(c, word);
        p += 8;
        n -= 8;
    }
    auto c32 = static_cast<uint32_t>(c);
    while (n--) c32 = _mm_crc32_u8(c32, *p++);
    return c32;
}

using CrcFunction = uint32_t (*)(uint32_t, const uint8_t *, size_t);

CrcFunction pick() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") ? crcHardware : crcPortable;
}

}  // namespace

uint32_t crc32c(uint32_t crc, const void *data, size_t length) {
    static const CrcFunction fn = pick();
    return fn(crc, static_cast<const uint8_t *>(data), length);
}

// Exposed for the tests, which check both paths against each other.
uint32_t crc32cPortable(uint32_t crc, const void *data, size_t length) {
    return crcPortable(crc, static_cast<const uint8_t *>(data), length);
}

}  // namespace TidewellBtrfs
