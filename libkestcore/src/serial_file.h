// Reading one of the kernel's serial files: at most 35 bytes, one trailing
// line feed dropped.
#pragma once

namespace kestcore {

constexpr int kSerialMax = 35;
constexpr int kSerialOpenFailed = -1;
constexpr int kSerialReadFailed = -2;

// The length of the serial now in the zeroed buffer, or one of the failures.
int readSerialFile(const char *path, char (&serial)[kSerialMax + 1]);

}  // namespace kestcore
