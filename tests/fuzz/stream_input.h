// Send streams as fuzz input. A mutated command almost never keeps a valid
// CRC, so the targets also read each input with every whole command's CRC
// set right: the mutations then reach the attribute parsing and the applier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TidewellFuzz {

// The input with the CRC of every command that is whole (as its length
// field says) recomputed; the stream header and any cut tail stay as given.
std::string withValidCrcs(const uint8_t *data, size_t size);

}  // namespace TidewellFuzz
