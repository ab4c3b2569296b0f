/*
 * Formats like snprintf, but answers -1 when the text was cut.
 */
#include <stdarg.h>
#include <stdio.h>

#include "kestcore/cluster.h"

int HASnprintf(char *buf, int size, const char *format, ...) {
    if (!buf || size <= 0 || !format) return -1;
    va_list args;
    va_start(args, format);
    int len = vsnprintf(buf, static_cast<size_t>(size), format, args);
    va_end(args);
    // The length leaves out the terminator, so 10 characters need a size of 11.
    return len < 0 || len >= size ? -1 : len;
}
