// A mutator for inputs made of sections (sections.h) that hold JSON: one
// value somewhere in one section becomes a value of another type (an object,
// an array, a number, a string, true, null, or a nesting deeper than readers
// expect), or one string's text is edited at its end. Byte mutations almost
// never turn a member into another type and keep the text valid; type
// confusions and odd endings are what JSON readers get wrong.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TidewellFuzz {

// Mutates data in place as LLVMFuzzerCustomMutator does: half the time (or
// when no section parses) the fuzzer's own mutation, else a changed type.
size_t mutateSectionJson(uint8_t *data, size_t size, size_t maxSize, unsigned seed);

// The same for an HTTP request: the JSON body of the first request changes,
// and its Content-Length with it.
size_t mutateHttpJson(uint8_t *data, size_t size, size_t maxSize, unsigned seed);

}  // namespace TidewellFuzz
