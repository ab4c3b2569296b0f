// A mutator for inputs made of sections (sections.h) that hold lines of
// fields, like a mount table: one line of one section changes as a whole
// field or one item of a comma-separated list (an option) is dropped, copied,
// moved to the end of its list or given a value by the fuzzer's own mutation.
// Byte mutations rarely move an option whole, and readers of option lists
// often get the first or the last one wrong.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TidewellFuzz {

// Mutates data in place as LLVMFuzzerCustomMutator does: half the time (or
// when no section has a line to change) the fuzzer's own mutation.
size_t mutateSectionFields(uint8_t *data, size_t size, size_t maxSize, unsigned seed);

}  // namespace TidewellFuzz
