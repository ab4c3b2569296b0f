#pragma once

#include <stddef.h>

// This unit's host name into buf (NUL-terminated); its length, or -1.
int KESTLnxGetHostname(char *buf, size_t size);
