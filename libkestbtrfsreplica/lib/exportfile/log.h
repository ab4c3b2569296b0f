// Log lines of the export file's record classes and runs: syslog at error
// priority, prefixed with the source name and line.
#pragma once

#include <syslog.h>

#define SNAP_IE_LOG_AS(source, fmt, ...) \
    syslog(LOG_ERR, "%s:%d " fmt, source, __LINE__, ##__VA_ARGS__)
#define SNAP_IE_LOG(fmt, ...) SNAP_IE_LOG_AS("snap_import_export_decorator", fmt, ##__VA_ARGS__)
