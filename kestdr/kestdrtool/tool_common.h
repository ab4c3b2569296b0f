// What the subcommands of kestdrtool share: log lines, the target and
// solution words, running an operation, waiting for a plan.
#pragma once

#include <syslog.h>
#include <unistd.h>

#include <string>

#include "kestdr/op_status.h"
#include "kestdr/operation.h"

// "kestdrtool:<line>(<function tag>)[<level>][<pid>]: <text>"
#define KESTDRTOOL_LOG(priority, level, tag, fmt, ...)                                    \
    syslog((priority), "%s:%d(%s)[%s][%d]: " fmt, "kestdrtool", __LINE__, (tag), (level), \
           static_cast<int>(getpid()), ##__VA_ARGS__)
#define LOG_INFO_TAG(tag, fmt, ...) KESTDRTOOL_LOG(LOG_INFO, "INFO", tag, fmt, ##__VA_ARGS__)
#define LOG_WARN_TAG(tag, fmt, ...) KESTDRTOOL_LOG(LOG_WARNING, "WARN", tag, fmt, ##__VA_ARGS__)

namespace KestDRTool {

// "lun" 1, "share" 2, "volume" 3, any other word 0.
int ToTargetType(const std::string &word);
// "kestdr" 1, "srm" 2, "kestsystemdr" 4, any other word 0.
int ToSolutionType(const std::string &word);

// Writes "Arg format error." to standard error; -1.
int ArgFormatError();

// Runs the operation once, prints its outcome and deletes it; always 0.
int RunOperationAndPrint(KestDR::DROperation *op);
// The plan's operation as stored now (a fresh read).
KestDR::PlanOPStatus ReadPlanOPStatus(const std::string &planId);
// 0 once the plan is ready, 1 when it is still busy after 30 tries a second apart.
int WaitPlanReady(const std::string &planId);
// The canonical absolute path, or "" (logged) when it cannot be resolved.
std::string RealPath(const std::string &path);

}  // namespace KestDRTool
