// The node library's log line: "%s:%d(%s)[%s][%d]: " with the module name
// (the sender, the connection, ...), the line, the function, the level word
// and the process id. Names, ids and accounts that peers and callers send
// reach these lines: they are escaped.
#pragma once

#include <syslog.h>
#include <unistd.h>

#include "kestdrcore/log_line.h"

#define KESTDRNODE_LOG(priority, word, module, func, fmt, ...)                                   \
    KestDRCore::SyslogEscaped(priority, "%s:%d(%s)[%s][%d]: " fmt, module, __LINE__, func, word, \
                              static_cast<int>(getpid()), ##__VA_ARGS__)

#define NODE_ERR(module, func, fmt, ...) \
    KESTDRNODE_LOG(LOG_ERR, "ERR", module, func, fmt, ##__VA_ARGS__)
#define NODE_WARN(module, func, fmt, ...) \
    KESTDRNODE_LOG(LOG_WARNING, "WARN", module, func, fmt, ##__VA_ARGS__)
#define NODE_NOTICE(module, func, fmt, ...) \
    KESTDRNODE_LOG(LOG_NOTICE, "NOTICE", module, func, fmt, ##__VA_ARGS__)
#define NODE_INFO(module, func, fmt, ...) \
    KESTDRNODE_LOG(LOG_INFO, "INFO", module, func, fmt, ##__VA_ARGS__)
#define NODE_DEBUG(module, func, fmt, ...) \
    KESTDRNODE_LOG(LOG_DEBUG, "DEBUG", module, func, fmt, ##__VA_ARGS__)

namespace KestDRNode {

// Module names of the log lines.
constexpr const char kModDRNode[] = "dr_node";
constexpr const char kModConn[] = "conn";
constexpr const char kModSender[] = "sender";
constexpr const char kModNodeDB[] = "dr_node_db";
constexpr const char kModWebAPI[] = "webapi";
constexpr const char kModCredPermissionCache[] = "cred_permission_cache";
constexpr const char kModNodeSession[] = "node_session";
constexpr const char kModCred[] = "cred";
constexpr const char kModOperationDispatcher[] = "operation_dispatcher";
constexpr const char kModNode[] = "node";

}  // namespace KestDRNode
