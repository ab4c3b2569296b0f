// Log lines of the export file's record classes and runs: syslog at error
// priority, prefixed with the source name and line. Paths a caller or peer
// named and names read from a file reach these lines: they are escaped.
#pragma once

#include <syslog.h>

#include "kestbtrfsreplica/log_line.h"

#define SNAP_IE_LOG_AS(source, fmt, ...) \
    KestBtrfsReplica::syslogEscaped(LOG_ERR, "%s:%d " fmt, source, __LINE__, ##__VA_ARGS__)
#define SNAP_IE_LOG(fmt, ...) SNAP_IE_LOG_AS("snap_import_export_decorator", fmt, ##__VA_ARGS__)
