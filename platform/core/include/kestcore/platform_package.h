// The package's own description, as the NAS keeps it in
// "/var/packages/<name>/INFO" (lines of key="value").
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Copies the package's version into buf (size bytes, NUL included); 0, or
// -1 when the INFO file or its version line is missing or does not fit.
int WLIBPackageVersionGet(const char *package, char *buf, size_t size);

#ifdef __cplusplus
}
#endif
