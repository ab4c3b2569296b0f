// The mutator of targets whose input is JSON in sections (sections.h): it
// changes the type of one value of a section (json_mutator.h).
#include <cstddef>
#include <cstdint>

#include "json_mutator.h"

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    return TidewellFuzz::mutateSectionJson(data, size, maxSize, seed);
}
