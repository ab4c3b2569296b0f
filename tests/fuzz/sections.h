// Several files in one input: a line "=== NAME" starts the file NAME, which
// runs to the next such line or the input's end. Text before the first such
// line belongs to no file. Short markers in the dictionaries let the fuzzer
// build inputs that fill many files at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace TidewellFuzz {

std::map<std::string, std::string> splitSections(const uint8_t *data, size_t size);

// The text before the first section.
std::string leadingText(const uint8_t *data, size_t size);

}  // namespace TidewellFuzz
