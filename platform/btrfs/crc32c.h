// CRC32C (Castagnoli) as the send stream uses it: raw register, no inversion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TidewellBtrfs {

// Uses the processor's CRC32 instruction when it has one.
uint32_t crc32c(uint32_t crc, const void *data, size_t length);
// The table-driven form, always available.
uint32_t crc32cPortable(uint32_t crc, const void *data, size_t length);

}  // namespace TidewellBtrfs
