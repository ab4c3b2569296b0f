// Log lines of the share replica library: "file:line " and the text, and the
// core library's last error for a "[0x%04X %s:%d]" suffix.
#pragma once

#include <syslog.h>

#include "kestcore/error.h"

#define SHARE_LOG(priority, format, ...) \
    syslog(priority, "%s:%d " format, __FILE_NAME__, __LINE__, ##__VA_ARGS__)

#define SHARE_CORE_ERR WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine()
