// The DR tools' syslog line: "%s:%d(%s)[%s][%d]: " with the source name, the
// line, the function tag, the level word and the process id.
#pragma once

#include <syslog.h>
#include <unistd.h>

#define KESTDR_TOOL_LOG(priority, word, func, fmt, ...)                         \
    syslog(priority, "%s:%d(%s)[%s][%d]: " fmt, "kestdr", __LINE__, func, word, \
           static_cast<int>(getpid()), ##__VA_ARGS__)

#define KESTDR_WARN(func, fmt, ...) KESTDR_TOOL_LOG(LOG_WARNING, "WARN", func, fmt, ##__VA_ARGS__)
#define KESTDR_ERR(func, fmt, ...) KESTDR_TOOL_LOG(LOG_ERR, "ERR", func, fmt, ##__VA_ARGS__)
