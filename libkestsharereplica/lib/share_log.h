// Log lines of the share replica library: "file:line " and the text, and the
// core library's last error for a "[0x%04X %s:%d]" suffix.
#pragma once

#include <syslog.h>

#include "kestbtrfsreplica/log_line.h"
#include "kestcore/error.h"

// Share and snapshot names from peers reach these lines: they are escaped.
#define SHARE_LOG(priority, format, ...)                                                \
    KestBtrfsReplica::syslogEscaped(priority, "%s:%d " format, __FILE_NAME__, __LINE__, \
                                    ##__VA_ARGS__)

#define SHARE_CORE_ERR WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine()
