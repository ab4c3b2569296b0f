// A mutator for send streams that keeps their framing. A byte mutation of a
// stream almost always breaks a length field, and the stream ends there; this
// one changes a single command or attribute (a value through the fuzzer's own
// mutation, a path made to end in "/" or to climb, an attribute or command
// dropped, copied or given another type) and writes every length and CRC
// back, so the change reaches the attribute readers and the applier.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TidewellFuzz {

// Mutates data in place as LLVMFuzzerCustomMutator does: a quarter of the
// time (or when the input is no stream) the fuzzer's own mutation of the
// whole input, else a change that keeps the framing.
size_t mutateStream(uint8_t *data, size_t size, size_t maxSize, unsigned seed);

}  // namespace TidewellFuzz
