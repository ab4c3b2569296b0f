// Log lines of the volume replica library: "file:line " and the message;
// after a failed core-library call the message ends with "[0x%04X %s:%d]".
#pragma once

#include <syslog.h>

#include "kestbtrfsreplica/log_line.h"
#include "kestcore/error.h"

// Volume and snapshot names from peers reach these lines: they are escaped.
#define VOLUME_LOG(format, ...)                                                        \
    KestBtrfsReplica::syslogEscaped(LOG_ERR, "%s:%d " format, __FILE_NAME__, __LINE__, \
                                    ##__VA_ARGS__)

// Arguments of the "[0x%04X %s:%d]" suffix: the core library's last error.
#define VOLUME_CORE_ERR WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine()
