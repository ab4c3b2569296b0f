// UTF-8 to upper-case UTF-16, shared by the Unicode functions.
#pragma once

#include <unicode/umachine.h>

namespace kestcore {

// Converts src to UTF-16 and upper-cases it into a malloc'd buffer stored in
// *upper (length in *upperLen). Answers 0 or the failure code.
int utf8ToUpperUtf16(const char *src, UChar **upper, int *upperLen);

}  // namespace kestcore
