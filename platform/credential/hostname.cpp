/*
 * Wraps gethostname and answers the name's length.
 */
#include "kestlnx/hostname.h"

#include <string.h>
#include <unistd.h>

int KESTLnxGetHostname(char *buf, size_t size) {
    if (buf == nullptr || size == 0) return -1;
    if (gethostname(buf, size) != 0) return -1;
    // A truncated name may come unterminated, and strlen needs the end.
    buf[size - 1] = '\0';
    return static_cast<int>(strlen(buf));
}
