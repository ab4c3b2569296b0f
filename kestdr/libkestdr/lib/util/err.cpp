#include "kestdr/err.h"

namespace KestDR {
namespace ERR {

namespace {

struct Entry {
    const char *name;
    const char *message;
};

// Indexed by code.
const Entry kTable[] = {
    {"ERR_SUCCESS", "Success."},
    {"ERR_UNKNOWN", "Unknown error."},
    {"ERR_BAD_PARAMETER", "A parameter is missing or invalid."},
    {"ERR_PLAN_NOT_FOUND", "The plan does not exist."},
    {"ERR_PLAN_BUSY", "Another operation of the plan is running."},
    {"ERR_DB_ERROR", "The plan database failed."},
    {"ERR_PEER_ERROR", "The other site failed or answered badly."},
    {"ERR_PEER_UNREACHABLE", "The other site cannot be reached."},
    {"ERR_REPLICA_ERROR", "The replica failed."},
    {"ERR_TARGET_NOT_FOUND", "The protected target does not exist."},
    {"ERR_SNAPSHOT_NOT_FOUND", "The snapshot does not exist."},
    {"ERR_NOT_SUPPORTED", "Not supported here."},
    {"ERR_NOT_IMPLEMENTED", "Not supported yet."},
    {"ERR_NOT_STOPPABLE", "The running operation cannot be stopped."},
    {"ERR_WRONG_ROLE", "The operation belongs to the other site."},
    {"ERR_TASK_NOT_FOUND", "The task does not exist."},
    {"ERR_SCHEDULE_ERROR", "The schedule cannot be set."},
    {"ERR_FORK_FAILED", "The worker cannot be started."},
    {"ERR_FILE_ERROR", "A file cannot be read or written."},
    {"ERR_PERMISSION_DENIED", "Permission denied."},
};
static_assert(sizeof(kTable) / sizeof(kTable[0]) == CODE_COUNT, "one entry per code");

const Entry *find(int code) { return code >= 0 && code < CODE_COUNT ? &kTable[code] : nullptr; }

}  // namespace

std::string ToString(int code) {
    const Entry *e = find(code);
    return e != nullptr ? e->name : "ERR_UNKNOWN_CODE";
}

std::string ToMessage(int code) {
    const Entry *e = find(code);
    return e != nullptr ? e->message : "Unknown error code " + std::to_string(code) + ".";
}

}  // namespace ERR
}  // namespace KestDR
