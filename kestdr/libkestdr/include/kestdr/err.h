// Error codes of the DR plan library and their texts. Every operation object,
// reporter and handler of the library answers these codes in its error object
// {"err_code", "err_code_str" (ToMessage of the code), "err_msg"}; the
// err_msg says the cause in words.
#pragma once

#include <json/json.h>

#include <string>

namespace KestDR {
namespace ERR {

enum Code {
    SUCCESS = 0,
    UNKNOWN = 1,
    BAD_PARAMETER = 2,        // a missing or malformed argument
    PLAN_NOT_FOUND = 3,       // no plan with this id
    PLAN_BUSY = 4,            // another operation of the plan is running
    DB_ERROR = 5,             // the plan database failed
    PEER_ERROR = 6,           // the other site failed or answered badly
    PEER_UNREACHABLE = 7,     // the other site could not be reached
    REPLICA_ERROR = 8,        // the share or volume replica failed
    TARGET_NOT_FOUND = 9,     // the protected share or volume is missing
    SNAPSHOT_NOT_FOUND = 10,  // the named snapshot is missing
    NOT_SUPPORTED = 11,       // not supported for this plan or target type here
    NOT_IMPLEMENTED = 12,     // not supported yet by this build
    NOT_STOPPABLE = 13,       // the running operation cannot be stopped
    WRONG_ROLE = 14,          // the operation belongs to the other site
    TASK_NOT_FOUND = 15,      // no task with this id
    SCHEDULE_ERROR = 16,      // the schedule could not be set or removed
    FORK_FAILED = 17,         // the worker could not be started
    FILE_ERROR = 18,          // a file could not be read or written
    PERMISSION_DENIED = 19,   // the caller may not do this
    TARGET_PROTECTED = 20,    // the target is another plan's or another replica's
    WRONG_STATE = 21,         // the plan's state (failed over, committed...) refuses the step
    PEER_PLAN_GONE = 22,      // the other site answers and has no such plan
    NO_SPACE = 23,            // a volume cannot hold what the step needs
    SERVICE_DOWN = 24,        // a service of this site that the plan needs does not run
    CODE_COUNT
};

// The code's name, e.g. "ERR_PLAN_BUSY"; the replica codes that reach the
// library's answers (the engine's 1000..1099, the abstract replica's
// 2000..2099, the share replica's from 3000) by their own names;
// "ERR_UNKNOWN_CODE" for a code of no entry.
std::string ToString(int code);
// A sentence saying what went wrong, for people.
std::string ToMessage(int code);

// The cause of a plan id that names no plan here: "no plan <id>", with only
// a short, printable piece of the id.
std::string NoPlan(const std::string &planId);

// What a plan's share or volume replica answered, as an err_msg carries it:
// {"replica_code": code, "replica_code_str": its name in the table of the
// plan's target type, "cause": a sentence an administrator can act on}.
// An empty cause is taken from the code (ReplicaCodeCause).
Json::Value ReplicaFailure(int targetType, int replicaCode, const std::string &cause = "");
// The cause a replica code says by itself, "" when it says no more than
// that the replica failed. targetType picks the share or the volume table.
std::string ReplicaCodeCause(int targetType, int replicaCode);

}  // namespace ERR
}  // namespace KestDR
