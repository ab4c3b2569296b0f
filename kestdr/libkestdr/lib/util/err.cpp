/*
 * Turns numeric error codes into names, messages and causes. Two families of codes pass through:
 * this library's own, which index one table directly, and the replica's, which are spread over a
 * generated name list and several searched tables. The general lookups try the own table first and
 * then fall back on the replica names, while the replica lookups skip the own table and take the
 * target type, because codes from 3000 up mean different things for shares and volumes. All tables
 * are constant, so no call depends on an earlier one.
 */
#include "kestdr/err.h"

#include "kestbtrfsreplica/error_code.h"
#include "kestdr/types.h"

namespace KestDR {
namespace ERR {

namespace {

// Both texts are string literals, so the pointers stay valid for the life of the process.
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
    {"ERR_TARGET_PROTECTED", "The target is protected already."},
    {"ERR_WRONG_STATE", "The plan's state does not allow this now."},
    {"ERR_PEER_PLAN_GONE", "The plan was deleted on the other site."},
    {"ERR_NO_SPACE", "The volume has not enough free space."},
    {"ERR_SERVICE_DOWN", "A service of this site that the plan needs does not run."},
};
// Stops the build when a code is added without its row. It compares counts only: the rows must
// also stand in the order of the codes, since code 3 simply reads the fourth row.
static_assert(sizeof(kTable) / sizeof(kTable[0]) == CODE_COUNT, "one entry per code");

// Null for a negative code or one past the table, which sends ToString and ToMessage on to the
// replica names. With 25 rows, 24 is the last code found here.
const Entry *find(int code) { return code >= 0 && code < CODE_COUNT ? &kTable[code] : nullptr; }

// A replica code with its name and, when it says one, its cause.
struct ReplicaEntry {
    // Unique within a table but not across tables: the share and volume tables reuse the same
    // numbers.
    int code;
    // Null in the rows of kEngineCauses, as replicaName takes the engine's names from kEngineNames
    // instead.
    const char *name;
    // Null when the code alone says nothing useful about the cause; ReplicaFailure then falls back
    // on a sentence with the number.
    const char *cause;
};

// The engine's names, in value order from 1000.
#define KEST_DR_ENGINE_NAME(name) #name,
// The list macro applies KEST_DR_ENGINE_NAME to each engine code, giving one quoted name and a
// comma apiece. The names therefore follow the engine's own list and need no upkeep here.
const char *const kEngineNames[] = {KEST_BTRFS_REPLICA_ERR_CODES(KEST_DR_ENGINE_NAME)};
#undef KEST_DR_ENGINE_NAME
// A name's index is its code minus this value, so code 1016 reads element 16. This holds only
// while the engine's list runs without gaps from here.
constexpr int kEngineFirst = 1000;
constexpr int kEngineCount = sizeof(kEngineNames) / sizeof(kEngineNames[0]);

// Causes of the engine's codes and of the transfer codes it passes on
// unnamed (a status file's or a receiver's answer).
const ReplicaEntry kEngineCauses[] = {
    {5, nullptr, "the connection to the other site broke off"},
    {21, nullptr, "the volume of the export file is full"},
    {30, nullptr, "the file is no export file of this system"},
    {31, nullptr, "the export file is damaged or cut short"},
    {33, nullptr, "the connection to the other site broke off"},
    {35, nullptr, "the DR site's volume is full"},
    {250, nullptr, "the transfer was stopped"},
    {1016, nullptr, "a transfer of the replica is running"},
    {1037, nullptr, "the other site holds this snapshot already"},
    {1040, nullptr, "the transfer was stopped"},
    {1054, nullptr, "the other site cannot be reached"},
    {1055, nullptr, "the connection to the other site broke off"},
    {1056, nullptr, "the DR site's volume is full"},
};

// The numbers have gaps, so the table is searched, not indexed. A code without a row, such as
// 2012, gets neither a name nor a cause, and ReplicaFailure then reports just its number.
const ReplicaEntry kBaseEntries[] = {
    {2000, "ERR_BAD_PARAMETERS", nullptr},
    {2001, "ERR_FORK_WORKER", nullptr},
    {2002, "ERR_UPDATE_ADDITIONAL", nullptr},
    {2003, "ERR_LIST_CONF", nullptr},
    {2004, "ERR_SNAP_META", nullptr},
    {2005, "ERR_SNAP_INVALID", "the snapshot does not exist here"},
    {2006, "ERR_REMOTE_HAS_SNAP", "the other site holds this snapshot already"},
    {2007, "ERR_REPLICA_INVALID", "the replica's record is not usable"},
    {2008, "ERR_DEMOTE", nullptr},
    {2009, "ERR_PROMOTE", nullptr},
    {2010, "ERR_UPDATE_PROMOTE", nullptr},
    {2011, "ERR_SET_ROLE_RECEIVER", nullptr},
    {2013, "ERR_DELETE_CONF", nullptr},
    {2014, "ERR_VALIDATE_REPLICA", "the two sites' records of the replica do not match"},
    {2015, "ERR_GET_REMOTE", "the other site's record of the replica cannot be read"},
    {2016, "ERR_GET_PROGRESS", nullptr},
    {2017, "ERR_STOP_SYNC", nullptr},
    {2018, "ERR_REMOTE_NOT_EXIST", "the other site does not know the replica"},
    {2019, "ERR_SEND_BEGIN", nullptr},
    {2020, "ERR_SEND", nullptr},
    {2021, "ERR_FIND_PARENT", "the snapshots the other site holds cannot be listed"},
    {2022, "ERR_EXPORT_BEGIN", nullptr},
    {2025, "ERR_RECV_POST_ACTION",
     "the snapshot's stream arrived, but the DR site could not finish it (the link was lost, "
     "or its post-receive step failed): it stays pending and the next sync sends it again"},
    {2026, "ERR_IMPORT", nullptr},
    {2028, "ERR_SEND_BEGIN_UNREACHABLE", "the other site cannot be reached"},
    {2099, "ERR_UNKNOWN", nullptr},
};

// Holds for shares and for every other target type that is not a volume. The numbers must not be
// read across to the volume table: 3025 is ERR_SNAP_TAKE_TEMP here, but there it says that the
// other site holds the snapshot already.
const ReplicaEntry kShareEntries[] = {
    {3000, "ERR_BAD_PARAMETERS", nullptr},
    {3002, "ERR_NOT_SUPPORT_SNAPSHOT", "the share's volume takes no snapshots"},
    {3003, "ERR_SHARE_EXTERNAL_DEVICE", "the share lies on an external device"},
    {3004, "ERR_REMOTE_SHARE_STATUS", nullptr},
    {3006, "ERR_SNAPSHOT_CHECK_SUPPORT", nullptr},
    {3007, "ERR_CORE_0BBF", nullptr},
    {3008, "ERR_SHARE_NOT_EXIST", "the share does not exist"},
    {3009, "ERR_SHARE_CREATE", nullptr},
    {3010, "ERR_SHARE_DELETE", nullptr},
    {3011, "ERR_SHARE_DEMOTE", nullptr},
    {3012, "ERR_SHARE_PROMOTE", nullptr},
    {3013, "ERR_SHARE_GET", "the share cannot be read"},
    {3014, "ERR_SHARE_UPDATE", nullptr},
    {3015, "ERR_SHARE_SNAP_DIR", nullptr},
    {3016, "ERR_SHARE_QUOTA_SET", nullptr},
    {3017, "ERR_SHARE_CONFIG_GET", nullptr},
    {3018, "ERR_REMOTE_NOT_SHARE_REPLICA", "the other site's replica is no share replica"},
    {3020, "ERR_REMOTE_SHARE_STATUS_INVALID", nullptr},
    {3021, "ERR_SHARE_SNAP_LIMIT", "the share has as many snapshots as it may keep"},
    {3024, "ERR_SNAPSHOT_NOT_EXIST", "the snapshot does not exist here"},
    {3025, "ERR_SNAP_TAKE_TEMP", nullptr},
    {3026, "ERR_SNAPSHOT_REMOTE_EXIST", "the other site holds this snapshot already"},
    {3033, "ERR_SNAP_META_SET", nullptr},
    {3034, "ERR_SNAP_META_GET", nullptr},
    {3035, "ERR_SNAPSHOT_LIST", nullptr},
    {3036, "ERR_REPLICA_LIST", nullptr},
    {3037, "ERR_REPLICA_INVALID", "the replica's record is not usable"},
    {3038, "ERR_BOTH_SIDES_PROMOTED",
     "both sites' copies are writable: the other site failed over; undo the failover there or "
     "reprotect from there"},
    {3039, "ERR_RECV_TOKEN", nullptr},
    {3040, "ERR_NOTHING_RUNNING", nullptr},
    {3041, "ERR_BASE_SNAPSHOTS", nullptr},
    {3042, "ERR_RECV_REPLICA_CREATE", nullptr},
    {3043, "ERR_PROGRESS_GET", nullptr},
    {3044, "ERR_CREATE_INFO_INIT", "the share or the destination volume is missing"},
    {3045, "ERR_REPLICA_CREATE", "the share is already replicated"},
    {3046, "ERR_SIZE_TASK_CREATE", nullptr},
    {3047, "ERR_SIZE_TASK_START", nullptr},
    {3049, "ERR_TEMP_SNAP_DIR", nullptr},
    {3050, "ERR_SHARE_ALREADY_RECEIVING", "the copy is receiving already"},
    {3051, "ERR_RECV_SERVER_START", "the receive daemon does not start"},
    {3099, "ERR_UNKNOWN", nullptr},
    {3300, "ERR_SHARE_CHECK_FAILED", nullptr},
    {3307, "ERR_SHARE_USED_BY_REPLICAS", "the share is used by replicas"},
    {3328, "ERR_SHARE_NOT_IN_LOCAL_REPLICA", nullptr},
    {3335, "ERR_SHARE_MOVE_NOT_BTRFS", nullptr},
    {3336, "ERR_SHARE_REPLICA_BUSY", "a transfer of the replica is running"},
};

// The names carry their own prefix, so a reported name shows which of the two 3000 tables it came
// from even where the number is the same.
const ReplicaEntry kVolumeEntries[] = {
    {3000, "VOLUME_REPLICA_ERR_BAD_PARAMETERS", nullptr},
    {3002, "VOLUME_REPLICA_ERR_NOT_SUPPORT_SNAPSHOT", "the volume takes no snapshots"},
    {3004, "VOLUME_REPLICA_ERR_GET_REMOTE_STATUS", nullptr},
    {3009, "VOLUME_REPLICA_ERR_DELETE_VOLUME", nullptr},
    {3010, "VOLUME_REPLICA_ERR_DEMOTE_VOLUME", nullptr},
    {3011, "VOLUME_REPLICA_ERR_PROMOTE_VOLUME", nullptr},
    {3014, "VOLUME_REPLICA_ERR_SNAP_DIR", nullptr},
    {3017, "VOLUME_REPLICA_ERR_NOT_VOLUME_REPLICA",
     "the other site's replica is no volume replica"},
    {3019, "VOLUME_REPLICA_ERR_INVALID_REMOTE_STATUS", nullptr},
    {3020, "VOLUME_REPLICA_ERR_SNAPSHOT_FULL", "the volume has as many snapshots as it may keep"},
    {3023, "VOLUME_REPLICA_ERR_INVALID_SNAPSHOT", "the snapshot does not exist here"},
    {3025, "VOLUME_REPLICA_ERR_REMOTE_HAS_SNAPSHOT", "the other site holds this snapshot already"},
    {3032, "VOLUME_REPLICA_ERR_SET_SNAP_META", nullptr},
    {3033, "VOLUME_REPLICA_ERR_GET_SNAP_META", nullptr},
    {3034, "VOLUME_REPLICA_ERR_LIST_SNAPSHOT", nullptr},
    {3035, "VOLUME_REPLICA_ERR_LIST_REPLICA", nullptr},
    {3036, "VOLUME_REPLICA_ERR_INVALID_REPLICA", "the replica's record is not usable"},
    {3039, "VOLUME_REPLICA_ERR_NOT_SYNCING", nullptr},
    {3042, "VOLUME_REPLICA_ERR_GET_PROGRESS", nullptr},
    {3044, "VOLUME_REPLICA_ERR_CREATE_REPLICA", nullptr},
    {3099, "VOLUME_REPLICA_ERR_UNKNOWN", nullptr},
};

// Taking the array by reference keeps its length, so tables of different sizes share this one
// search. The result points into the constant table and need not be freed.
template <size_t N>
const ReplicaEntry *findIn(const ReplicaEntry (&table)[N], int code) {
    // The first match wins, so a second row with the same code would have no effect.
    for (const ReplicaEntry &e : table)
        if (e.code == code) return &e;
    return nullptr;
}

// The entry of a replica code: engine and transfer codes are shared, the
// 3000 range is the share's or the volume's.
const ReplicaEntry *findReplica(int targetType, int code) {
    if (code >= 2000 && code < 3000) return findIn(kBaseEntries, code);
    // There is no upper bound: a number beyond the last row just finds nothing and gives null.
    if (code >= 3000)
        return targetType == DR_TARGET_VOLUME ? findIn(kVolumeEntries, code)
                                              : findIn(kShareEntries, code);
    // What is left lies below 2000: the transfer codes and the engine's. The entries found here
    // bring a cause but no name.
    return findIn(kEngineCauses, code);
}

// Empty when the code has no known name, which callers test for before they show it.
std::string replicaName(int targetType, int code) {
    // The bounds keep the index inside the list; the first code past its end goes on to the checks
    // below.
    if (code >= kEngineFirst && code < kEngineFirst + kEngineCount)
        return kEngineNames[code - kEngineFirst];
    // Matched by the engine's own constant, whatever its value, before the tables are searched.
    if (code == KestBtrfsReplica::ERR::ERR_UNKNOWN) return "ERR_UNKNOWN";
    // Below 2000 there is nothing to search, because kEngineCauses holds no names. Transfer code
    // 33, for example, ends up with an empty name.
    const ReplicaEntry *e = code >= 2000 ? findReplica(targetType, code) : nullptr;
    return e != nullptr && e->name != nullptr ? e->name : std::string();
}

}  // namespace

// Own codes win over replica codes of the same number: 5 is ERR_DB_ERROR here, while
// ReplicaCodeCause reads 5 as a broken connection. No target type is known here, so a code from
// 3000 up gets its share name.
std::string ToString(int code) {
    const Entry *e = find(code);
    if (e != nullptr) return e->name;
    const std::string replica = replicaName(DR_TARGET_SHARE, code);
    return replica.empty() ? "ERR_UNKNOWN_CODE" : replica;
}

// Follows the same order as ToString. For example, 2008 gives "Replica error 2008 (ERR_DEMOTE)."
// and 30, which has a cause but no name, gives "Unknown error code 30."
std::string ToMessage(int code) {
    const Entry *e = find(code);
    if (e != nullptr) return e->message;
    const std::string replica = replicaName(DR_TARGET_SHARE, code);
    if (!replica.empty()) return "Replica error " + std::to_string(code) + " (" + replica + ").";
    return "Unknown error code " + std::to_string(code) + ".";
}

std::string NoPlan(const std::string &planId) {
    // The id is cut to 64 bytes, so an overlong one cannot swell the message; a shorter one is
    // copied whole.
    std::string shown = planId.substr(0, 64);
    // Control characters become question marks to keep the message on one line. The cast matters
    // where char is signed: without it, bytes from 0x80 up would count as negative and be replaced
    // too.
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return "no plan " + shown;
}

// Empty both for an unknown code and for a known one without a cause.
std::string ReplicaCodeCause(int targetType, int replicaCode) {
    const ReplicaEntry *e = findReplica(targetType, replicaCode);
    return e != nullptr && e->cause != nullptr ? e->cause : std::string();
}

// Builds the details of a failed replica call. For a volume, code 3009 and no cause from the
// caller, the result holds 3009, VOLUME_REPLICA_ERR_DELETE_VOLUME and "the replica answered code
// 3009".
Json::Value ReplicaFailure(int targetType, int replicaCode, const std::string &cause) {
    Json::Value msg(Json::objectValue);
    msg["replica_code"] = replicaCode;
    const std::string name = replicaName(targetType, replicaCode);
    // The key is left out rather than set to an empty text, so readers must expect it to be
    // missing.
    if (!name.empty()) msg["replica_code_str"] = name;
    // The caller's own cause goes before the table's, as it may know more than the code tells.
    const std::string said = cause.empty() ? ReplicaCodeCause(targetType, replicaCode) : cause;
    msg["cause"] = said.empty() ? "the replica answered code " + std::to_string(replicaCode) : said;
    return msg;
}

}  // namespace ERR
}  // namespace KestDR
