// Error codes of the DR plan library and their texts. Every operation object,
// reporter and handler of the library answers these codes in its error object
// {"err_code", "err_code_str" (ToMessage of the code), "err_msg"}.
#pragma once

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
    CODE_COUNT
};

// The code's name, e.g. "ERR_PLAN_BUSY"; "ERR_UNKNOWN_CODE" for a code of no entry.
std::string ToString(int code);
// A sentence saying what went wrong, for people.
std::string ToMessage(int code);

}  // namespace ERR
}  // namespace KestDR
