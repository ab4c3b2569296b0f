/*
 * Formats through a fixed stack buffer; a null format or a formatting error gives an empty string.
 */
#include <stdarg.h>
#include <stdio.h>

#include "kestcore/cluster.h"

std::string HAStringFormat(const char *format, ...) {
    char buf[4096];
    va_list args;
    va_start(args, format);
    int len = format ? vsnprintf(buf, sizeof(buf), format, args) : -1;
    va_end(args);
    return len < 0 ? std::string() : std::string(buf);
}
