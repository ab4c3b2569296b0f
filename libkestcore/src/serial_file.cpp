/*
 * Fills the caller's buffer from a single read and returns the length or a negative code.
 */
#include "serial_file.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "kestcore_internal.h"

int kestcore::readSerialFile(const char *path, char (&serial)[kSerialMax + 1]) {
    memset(serial, 0, sizeof(serial));
    kestcore::Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return kSerialOpenFailed;
    // The zeroed byte past kSerialMax keeps even a full 35-byte read terminated.
    ssize_t n = read(fd.get(), serial, kSerialMax);
    if (n < 0) return kSerialReadFailed;
    if (n > 0 && serial[n - 1] == '\n') serial[--n] = '\0';
    return static_cast<int>(n);
}
