// Log line prefixes of the engine: "file:line " for most lines, and
// "file:line (function)[pid]: " for the receive server and the receive tokens.
#pragma once

#include <syslog.h>
#include <unistd.h>

#define ENGINE_LOG(priority, format, ...) \
    syslog(priority, "%s:%d " format, __FILE_NAME__, __LINE__, ##__VA_ARGS__)

#define ENGINE_PLOG(priority, format, ...)                                                        \
    syslog(priority, "%s:%d (%s)[%d]: " format, __FILE_NAME__, __LINE__, __func__, (int)getpid(), \
           ##__VA_ARGS__)
