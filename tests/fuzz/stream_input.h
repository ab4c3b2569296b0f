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

// A descriptor that reads exactly bytes from its start. One memory file
// serves every input (a new one per input costs more than reading it); it
// stays valid until the next call.
int inputFile(const std::string &bytes);

}  // namespace TidewellFuzz
