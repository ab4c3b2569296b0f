// The trim shared by WLIBCStrTrimSpace and WLIBCStrTrim.
#pragma once

namespace kestcore {

constexpr char kBlanks[] = " \t\n\r";

// Answers the result length, or -1 when dst starts inside src.
int trimInto(char *src, char *dst, const char *set, bool dropQuotes);

}  // namespace kestcore
