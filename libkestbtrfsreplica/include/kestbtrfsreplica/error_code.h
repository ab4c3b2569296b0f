// Result codes of the replication engine's operations. 0 is success; the
// failures run from 1000 without gaps in the order of the list below, then
// ERR_UNKNOWN (1099) and the end mark ERR_SNAPREPLICA_MAX (1100), which no
// operation returns. Transfer codes (1..38) and the send results 249/250 are
// plain numbers and have no names.
#pragma once

namespace KestBtrfsReplica {
namespace ERR {

// Names from 1000 upwards, in value order.
#define KEST_BTRFS_REPLICA_ERR_CODES(X)      \
    X(ERR_SNAP_PATH_INVALID)                 \
    X(ERR_BAD_PARAMETERS)                    \
    X(ERR_ALLOC_MEMORY)                      \
    X(ERR_LOCK_FAILED)                       \
    X(ERR_CONFIG_CREATE)                     \
    X(ERR_CONFIG_LOCK_FAILED)                \
    X(ERR_CONFIG_INVALID)                    \
    X(ERR_CONFIG_EXISTS)                     \
    X(ERR_CONFIG_UPDATE)                     \
    X(ERR_CONFIG_CHECK)                      \
    X(ERR_CONFIG_READ)                       \
    X(ERR_CONFIG_DELETE)                     \
    X(ERR_NONE_BTRFS_PATH)                   \
    X(ERR_API_RESPONSE_ERR)                  \
    X(ERR_API_NOT_SUCCESS)                   \
    X(ERR_SNAPSHOT_LIST)                     \
    X(ERR_REPLICA_SYNCING)                   \
    X(ERR_REPLICA_NOT_SYNCING)               \
    X(ERR_REPLICA_CANT_STOP_SYNC)            \
    X(ERR_REPLICA_CANT_FORK)                 \
    X(ERR_REPLICA_BROKEN)                    \
    X(ERR_REPLICA_GEN_TOKEN)                 \
    X(ERR_REPLICA_SEND_INIT)                 \
    X(ERR_REPLICA_SEND_NOT_INIT)             \
    X(ERR_PROGRESS_GET_FAILED)               \
    X(ERR_PROGRESS_EMPTY_TOKEN)              \
    X(ERR_REPLICA_EXPORT_INIT)               \
    X(ERR_REPLICA_EXPORT_NOT_INIT)           \
    X(ERR_REPLICA_IMPORT_NOT_INIT)           \
    X(ERR_REPLICA_NOT_IMPORT_EXPORT)         \
    X(ERR_REPLICA_IMPORT_EXPORT)             \
    X(ERR_REPLICA_NO_SNAPSHOT)               \
    X(ERR_REPLICA_CANT_STOP_IMPORT_EXPORT)   \
    X(ERR_REPLICA_RECEIVER_CANNT_SEND)       \
    X(ERR_REPLICA_CREATE_PREPARE_SRCPATH)    \
    X(ERR_REPLICA_CREATE_PREPARE_DSTPATH)    \
    X(ERR_REPLICA_NOT_EXIST)                 \
    X(ERR_SNAPSHOT_REMOTE_EXIST)             \
    X(ERR_REPLICA_LOCK_SNAP)                 \
    X(ERR_REPLICA_UNLOCK_SNAP)               \
    X(ERR_REPLICA_SYNC_STOPPED)              \
    X(ERR_GET_REMOTE_OSMAR_VERSION)          \
    X(ERR_REMOTE_NOT_SUPPORT_WEBAPI)         \
    X(ERR_SNAPSHOT_INVALID)                  \
    X(ERR_SNAPSHOT_DELETE)                   \
    X(ERR_SNAP_DIFF_TASK_NOT_INIT)           \
    X(ERR_SNAP_DIFF_DB_OP)                   \
    X(ERR_SNAP_DIFF_GET_TOTAL_SIZE_STREAM)   \
    X(ERR_SNAP_DIFF_SET_TOTAL_SIZE_STREAM)   \
    X(ERR_SNAP_DIFF_SET_READ_FILE_STREAM)    \
    X(ERR_SNAP_DIFF_STOPPED)                 \
    X(ERR_INVALID_CREDENTIAL_SENDER)         \
    X(ERR_INVALID_IP_PORT)                   \
    X(ERR_REPLICA_START_RECV_SERVER)         \
    X(ERR_SERVER_CONNECT)                    \
    X(ERR_NETWORK_FAILURE)                   \
    X(ERR_REMOTE_VOLUME_NO_SPACE)            \
    X(ERR_INVALID_LOCAL_REPLICA)             \
    X(ERR_UPDATE_PLAN_INFO)                  \
    X(ERR_REPLICA_SEND_FAILED)

namespace detail {
// The prefix keeps these helper names apart from the real codes, which are built from the same
// list. The comma belongs to the macro because the list itself has no separators.
#define KEST_BTRFS_REPLICA_ERR_ORDINAL(name) ORDINAL_##name,
// First pass over the list: the compiler numbers the names from 0, so ERR_SNAP_PATH_INVALID gets 0
// and ERR_BAD_PARAMETERS gets 1. ORDINAL_COUNT comes last and so equals the number of names, 60.
enum ErrOrdinal { KEST_BTRFS_REPLICA_ERR_CODES(KEST_BTRFS_REPLICA_ERR_ORDINAL) ORDINAL_COUNT };
#undef KEST_BTRFS_REPLICA_ERR_ORDINAL
}  // namespace detail

// Second pass: each code is 1000 plus the position found in the first. ERR_LOCK_FAILED is fourth
// in the list, so its ordinal is 3 and its code 1003.
#define KEST_BTRFS_REPLICA_ERR_VALUE(name) name = 1000 + detail::ORDINAL_##name,
// The values follow from list order alone, so a name inserted or removed in the middle renumbers
// all codes after it. A new name put at the end leaves the existing codes as they are; 1060 to
// 1098 are free before ERR_UNKNOWN. The enum is unscoped, so a code converts to int without a
// cast.
enum ErrCode : int {
    ERR_SUCCESS = 0,
    KEST_BTRFS_REPLICA_ERR_CODES(KEST_BTRFS_REPLICA_ERR_VALUE)
    ERR_UNKNOWN = 1099,
    // Written as a fixed number, not derived from ORDINAL_COUNT, so it stays put when the list
    // grows.
    ERR_SNAPREPLICA_MAX = 1100,
};
#undef KEST_BTRFS_REPLICA_ERR_VALUE

// Stops the build when a name is added or removed ahead of the last one, since that moves the last
// code away from 1059. It does not notice two earlier names changing places, nor a name added
// after the last, so the order of the list still needs care by hand.
static_assert(ERR_REPLICA_SEND_FAILED == 1059, "the failures run from 1000 to 1059 without gaps");

}  // namespace ERR
}  // namespace KestBtrfsReplica
