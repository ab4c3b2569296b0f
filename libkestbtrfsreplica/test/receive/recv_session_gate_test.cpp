// Which command a receive session takes at which point.
#include "receive/recv_session_gate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kestbtrfsreplica/btrfs_replica_def.h"

namespace {

using namespace KestBtrfsReplica;

// The order carries meaning: at() compares points with >=, and each value is also the column index
// into the rows of the table below. A new point needs its place in the sequence and a new column
// in each row.
enum Point { Fresh, AfterPlainChoice, AfterToken, AfterName, AfterPlacement };

// Replays the session's steps from the start up to point: AfterName (3) makes the first three
// calls and leaves out snapshotPlaced().
RecvSessionGate at(Point point) {
    RecvSessionGate gate;
    if (point >= AfterPlainChoice) gate.tlsChosen();
    if (point >= AfterToken) gate.tokenAccepted();
    if (point >= AfterName) gate.snapshotNamed();
    if (point >= AfterPlacement) gate.snapshotPlaced();
    return gate;
}

// CMD_NAME is refused between naming and placement and taken again afterwards, so a session can
// receive several snapshots, one after another.
TEST(RecvSessionGate, TakesEachCommandOnlyWhereTheSessionIsReadyForIt) {
    // Rows: commands; columns: Fresh, AfterPlainChoice, AfterToken, AfterName, AfterPlacement.
    const std::map<uint32_t, std::vector<bool>> table = {
        {CMD_VERSION, {true, true, false, false, false}},
        {CMD_SSL, {true, false, false, false, false}},
        {CMD_TEST_CONNECT, {true, true, false, false, false}},
        {CMD_TOKEN, {true, true, false, false, false}},
        {CMD_LOCK, {false, false, true, true, true}},
        {CMD_STOP, {false, false, true, true, true}},
        {CMD_END, {false, false, true, true, true}},
        {CMD_NAME, {false, false, true, false, true}},
        {CMD_SEND, {false, false, false, true, false}},
        {CMD_COUNT, {false, false, false, true, false}},
        {CMD_UPDATE, {false, false, false, true, false}},
        {9999, {true, true, true, true, true}},  // unknown codes are answered as unknown
    };
    for (const auto &row : table) {
        for (int point = Fresh; point <= AfterPlacement; ++point) {
            // Each cell asks a newly built gate, so no answer depends on an earlier one. Rows need
            // five entries, as the index is unchecked.
            SCOPED_TRACE("command " + std::to_string(row.first) + " at point " +
                         std::to_string(point));
            EXPECT_EQ(at(static_cast<Point>(point)).allows(row.first), row.second[point]);
        }
    }
}

}  // namespace
