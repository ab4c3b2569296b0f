// Log lines of the snapshot schedule tool: "<source>:<line>(<tag>)[<level>][<pid>]: ".
#pragma once

#include <syslog.h>
#include <unistd.h>

#define SCHED_LOG(priority, source, tag, level, fmt, ...)                                    \
    syslog(priority, "%s:%d(%s)[%s][%d]: " fmt, source, __LINE__, tag, level, (int)getpid(), \
           ##__VA_ARGS__)
