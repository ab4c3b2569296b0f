/*
 * Pins the numbers behind the engine's result codes, so that a renumbered or shifted enumerator
 * fails a test. One table pairs names with literal numbers: the first test compares the pairs row
 * by row, the second sets the size of the same table against the enumeration's own count, and the
 * last fixes the width of the type. A new code therefore needs a row in the table as well as its
 * place in the enumeration.
 */
#include "kestbtrfsreplica/error_code.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace KestBtrfsReplica::ERR;

// The number is written out by hand, not derived from the enumerator, so the two columns are able
// to disagree.
struct Row {
    ErrCode code;
    int value;
};

// Every engine result code with the number it must carry.
const Row kCodes[] = {
    {ERR_SUCCESS, 0},
    {ERR_SNAP_PATH_INVALID, 1000},
    {ERR_BAD_PARAMETERS, 1001},
    {ERR_ALLOC_MEMORY, 1002},
    {ERR_LOCK_FAILED, 1003},
    {ERR_CONFIG_CREATE, 1004},
    {ERR_CONFIG_LOCK_FAILED, 1005},
    {ERR_CONFIG_INVALID, 1006},
    {ERR_CONFIG_EXISTS, 1007},
    {ERR_CONFIG_UPDATE, 1008},
    {ERR_CONFIG_CHECK, 1009},
    {ERR_CONFIG_READ, 1010},
    {ERR_CONFIG_DELETE, 1011},
    {ERR_NONE_BTRFS_PATH, 1012},
    {ERR_API_RESPONSE_ERR, 1013},
    {ERR_API_NOT_SUCCESS, 1014},
    {ERR_SNAPSHOT_LIST, 1015},
    {ERR_REPLICA_SYNCING, 1016},
    {ERR_REPLICA_NOT_SYNCING, 1017},
    {ERR_REPLICA_CANT_STOP_SYNC, 1018},
    {ERR_REPLICA_CANT_FORK, 1019},
    {ERR_REPLICA_BROKEN, 1020},
    {ERR_REPLICA_GEN_TOKEN, 1021},
    {ERR_REPLICA_SEND_INIT, 1022},
    {ERR_REPLICA_SEND_NOT_INIT, 1023},
    {ERR_PROGRESS_GET_FAILED, 1024},
    {ERR_PROGRESS_EMPTY_TOKEN, 1025},
    {ERR_REPLICA_EXPORT_INIT, 1026},
    {ERR_REPLICA_EXPORT_NOT_INIT, 1027},
    {ERR_REPLICA_IMPORT_NOT_INIT, 1028},
    {ERR_REPLICA_NOT_IMPORT_EXPORT, 1029},
    {ERR_REPLICA_IMPORT_EXPORT, 1030},
    {ERR_REPLICA_NO_SNAPSHOT, 1031},
    {ERR_REPLICA_CANT_STOP_IMPORT_EXPORT, 1032},
    {ERR_REPLICA_RECEIVER_CANNT_SEND, 1033},
    {ERR_REPLICA_CREATE_PREPARE_SRCPATH, 1034},
    {ERR_REPLICA_CREATE_PREPARE_DSTPATH, 1035},
    {ERR_REPLICA_NOT_EXIST, 1036},
    {ERR_SNAPSHOT_REMOTE_EXIST, 1037},
    {ERR_REPLICA_LOCK_SNAP, 1038},
    {ERR_REPLICA_UNLOCK_SNAP, 1039},
    {ERR_REPLICA_SYNC_STOPPED, 1040},
    {ERR_GET_REMOTE_OSMAR_VERSION, 1041},
    {ERR_REMOTE_NOT_SUPPORT_WEBAPI, 1042},
    {ERR_SNAPSHOT_INVALID, 1043},
    {ERR_SNAPSHOT_DELETE, 1044},
    {ERR_SNAP_DIFF_TASK_NOT_INIT, 1045},
    {ERR_SNAP_DIFF_DB_OP, 1046},
    {ERR_SNAP_DIFF_GET_TOTAL_SIZE_STREAM, 1047},
    {ERR_SNAP_DIFF_SET_TOTAL_SIZE_STREAM, 1048},
    {ERR_SNAP_DIFF_SET_READ_FILE_STREAM, 1049},
    {ERR_SNAP_DIFF_STOPPED, 1050},
    {ERR_INVALID_CREDENTIAL_SENDER, 1051},
    {ERR_INVALID_IP_PORT, 1052},
    {ERR_REPLICA_START_RECV_SERVER, 1053},
    {ERR_SERVER_CONNECT, 1054},
    {ERR_NETWORK_FAILURE, 1055},
    {ERR_REMOTE_VOLUME_NO_SPACE, 1056},
    {ERR_INVALID_LOCAL_REPLICA, 1057},
    {ERR_UPDATE_PLAN_INFO, 1058},
    {ERR_REPLICA_SEND_FAILED, 1059},
    {ERR_UNKNOWN, 1099},
    {ERR_SNAPREPLICA_MAX, 1100},
};

TEST(EngineResultCodes, EveryNameCarriesItsNumber) {
    for (const Row &row : kCodes) EXPECT_EQ(static_cast<int>(row.code), row.value);
}

TEST(EngineResultCodes, TheEnumerationHasNoOtherNames) {
    // The code table and the expected table agree on how many names exist.
    std::set<int> values;
    // A set drops duplicates, so fewer values than rows means that two rows share a number.
    for (const Row &row : kCodes) values.insert(row.value);
    EXPECT_EQ(values.size(), sizeof(kCodes) / sizeof(kCodes[0]));
    // The table has 63 rows: 0, the unbroken run from 1000 to 1059 (60 codes), 1099 and 1100. The
    // check thus holds when ORDINAL_COUNT is 60, with 3 added for the values outside that run.
    EXPECT_EQ(static_cast<int>(detail::ORDINAL_COUNT) + 3, static_cast<int>(values.size()));
}

// Only the size is checked here; signedness is not.
TEST(EngineResultCodes, StoredAsThirtyTwoBitInt) { EXPECT_EQ(sizeof(ErrCode), 4u); }

}  // namespace
