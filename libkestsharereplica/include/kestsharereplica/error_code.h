// Result codes of the shared-folder replica library and the share web API.
// 0 is success; failures run from 3000 and are used by number, so every value
// is written out. Engine codes (1000-1099) and the abstract replica's
// (2000-2099) pass through these functions unchanged where they say so. The
// volume library numbers its own table differently: never mix the two.
#pragma once

namespace KestShareReplica {
namespace ERR {

enum ErrCode : int {
    ERR_SUCCESS = 0,
    ERR_BAD_PARAMETERS = 3000,
    ERR_NOT_SUPPORT_SNAPSHOT = 3002,    // not btrfs, or no snapshot support (0xD900)
    ERR_SHARE_EXTERNAL_DEVICE = 3003,   // SD card, USB or eSATA
    ERR_REMOTE_SHARE_STATUS = 3004,     // the peer's share-status call failed
    ERR_SNAPSHOT_CHECK_SUPPORT = 3006,  // snapshot-support check failed with 0x0600
    ERR_CORE_0BBF = 3007,
    ERR_SHARE_NOT_EXIST = 3008,  // core error 0x1400
    ERR_SHARE_CREATE = 3009,
    ERR_SHARE_DELETE = 3010,
    ERR_SHARE_DEMOTE = 3011,
    ERR_SHARE_PROMOTE = 3012,
    ERR_SHARE_GET = 3013,
    ERR_SHARE_UPDATE = 3014,
    ERR_SHARE_SNAP_DIR = 3015,
    ERR_SHARE_QUOTA_SET = 3016,
    ERR_SHARE_CONFIG_GET = 3017,
    ERR_REMOTE_NOT_SHARE_REPLICA = 3018,
    ERR_REMOTE_SHARE_STATUS_INVALID = 3020,
    ERR_SHARE_SNAP_LIMIT = 3021,
    ERR_SNAPSHOT_NOT_EXIST = 3024,
    ERR_SNAP_TAKE_TEMP = 3025,
    ERR_SNAPSHOT_REMOTE_EXIST = 3026,
    ERR_SNAP_META_SET = 3033,
    ERR_SNAP_META_GET = 3034,
    ERR_SNAPSHOT_LIST = 3035,
    ERR_REPLICA_LIST = 3036,
    ERR_REPLICA_INVALID = 3037,
    ERR_BOTH_SIDES_PROMOTED = 3038,
    ERR_RECV_TOKEN = 3039,
    ERR_NOTHING_RUNNING = 3040,
    ERR_BASE_SNAPSHOTS = 3041,
    ERR_RECV_REPLICA_CREATE = 3042,
    ERR_PROGRESS_GET = 3043,
    ERR_CREATE_INFO_INIT = 3044,
    ERR_REPLICA_CREATE = 3045,
    ERR_SIZE_TASK_CREATE = 3046,
    ERR_SIZE_TASK_START = 3047,
    ERR_TEMP_SNAP_DIR = 3049,
    ERR_SHARE_ALREADY_RECEIVING = 3050,
    ERR_RECV_SERVER_START = 3051,
    ERR_UNKNOWN = 3099,
    ERR_SHARE_CHECK_FAILED = 3300,
    ERR_SHARE_USED_BY_REPLICAS = 3307,
    ERR_SHARE_NOT_IN_LOCAL_REPLICA = 3328,
    ERR_SHARE_MOVE_NOT_BTRFS = 3335,
    ERR_SHARE_REPLICA_BUSY = 3336,
};

}  // namespace ERR
}  // namespace KestShareReplica
