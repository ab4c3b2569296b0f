/*
 * Translates operation and plan states between their numbers and the words used outside. One table
 * serves both directions for operations, so a word and its value cannot drift apart. The ready
 * state is left out of the table and handled by each direction itself.
 */
#include "kestdr/op_status.h"

namespace KestDR {

namespace {

struct OPWord {
    const char *word;
    int value;
};

// The words of get_op_profile.
const OPWord kOPWords[] = {
    {"create", DR_OP_CREATE},
    {"delete", DR_OP_DELETE},
    {"edit", DR_OP_EDIT},
    {"sync", DR_OP_SYNC},
    {"switchover", DR_OP_SWITCHOVER},
    {"failover", DR_OP_FAILOVER},
    {"testfailover", DR_OP_TESTFAILOVER},
    {"cleanup_testfailover", DR_OP_CLEANUP_TESTFAILOVER},
    {"reprotect", DR_OP_REPROTECT},
    {"export", DR_OP_EXPORT},
    {"import", DR_OP_IMPORT},
    {"stop", DR_OP_STOP},
};

}  // namespace

// Ready is tested first because the table has no entry for it; without the test it would come out
// as "unknown".
std::string PlanOPStatus::ToStr() const {
    if (value_ == DR_OP_READY) return "ready";
    for (const OPWord &w : kOPWords)
        if (w.value == value_) return w.word;
    return "unknown";
}

int PlanOPStatus::FromStr(const std::string &word) {
    for (const OPWord &w : kOPWords)
        if (word == w.word) return w.value;
    // Reached by "ready" and also by any word the table lacks, so a caller cannot tell a misspelt
    // word from ready by the result.
    return DR_OP_READY;
}

bool IsStoppable(const PlanOPStatus &status) {
    return status.IsSync() || status.IsExport() || status.IsImport();
}

std::string PlanStatus::ToStr() const {
    switch (value_) {
        case DR_PLAN_STATUS_NORMAL:
            return "normal";
        case DR_PLAN_STATUS_FAILOVERED:
            return "failovered";
        case DR_PLAN_STATUS_TESTING:
            return "testing";
        case DR_PLAN_STATUS_BROKEN:
            return "broken";
        case DR_PLAN_STATUS_DELETING:
            return "deleting";
        default:
            return "unknown";
    }
}

}  // namespace KestDR
