// The replica engine's decisions as tables: common snapshots, the base of an
// incremental send, transfer results as engine codes, and reconciliation.
#include "replica/replica_decisions.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "kestbtrfsreplica/replica_conf.h"
#include "kestbtrfsreplica/snap_replica.h"

namespace {

using namespace KestBtrfsReplica;
using namespace KestBtrfsReplica::ReplicaDecisions;
using Names = std::vector<std::string>;

// Builds the two parallel arrays commonSnapshots reads: index i of "snapshots" and index i of
// "ruuid" describe the same snapshot. Both arrays exist even when no entries are given.
Json::Value listing(const std::vector<std::pair<std::string, std::string>> &entries) {
    Json::Value out(Json::objectValue);
    out["snapshots"] = Json::Value(Json::arrayValue);
    out["ruuid"] = Json::Value(Json::arrayValue);
    for (const auto &e : entries) {
        out["snapshots"].append(e.first);
        out["ruuid"].append(e.second);
    }
    return out;
}

// A snapshot counts as common only when its name and its identity both match, and the result
// follows the peer's order, not the local one: a peer listing c then a yields c, a although the
// local side holds a before c. Malformed listings must yield fewer matches, not an error.
TEST(ReplicaDecisions, CommonSnapshotsMatchNameAndIdentityInPeerOrder) {
    const Json::Value local = listing({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
    struct Case {
        const char *what;
        Json::Value peer;
        Names expected;
    } cases[] = {
        {"peer order wins", listing({{"c", "3"}, {"a", "1"}}), {"c", "a"}},
        {"same name, other identity", listing({{"b", "9"}, {"d", "4"}}), {"d"}},
        {"same identity, other name", listing({{"x", "1"}}), {}},
        {"peer holds nothing (null)", Json::Value(), {}},
        {"ruuid shorter than names",
         [] {
             Json::Value v = listing({{"a", "1"}, {"b", "2"}});
             // Cutting "ruuid" to one element leaves "b" with a name but no identity at its index,
             // so only "a" can still match.
             v["ruuid"].resize(1);
             return v;
         }(),
         {"a"}},
        {"names not text",
         [] {
             Json::Value v = listing({{"a", "1"}});
             // The identity still matches here; the number in place of the name alone must rule
             // the entry out.
             v["snapshots"][0] = 7;
             return v;
         }(),
         {}},
        {"listing not an object", Json::Value("a"), {}},
    };
    for (const Case &c : cases) EXPECT_EQ(commonSnapshots(c.peer, local), c.expected) << c.what;
    // The local side may be null as well, as when nothing could be listed there.
    EXPECT_TRUE(commonSnapshots(listing({{"a", "1"}}), Json::Value()).empty());
}

// Clones are taken walking backwards from the parent, nearest first. With a to h in common, h is
// the parent and g, f, e, d, c are the clones, so a and b fall outside the limit of five.
TEST(ReplicaDecisions, ParentIsLastCommonAndClonesAreUpToFiveBeforeIt) {
    struct Case {
        Names common;
        std::string parent;
        Names clones;
    } cases[] = {
        {{"a", "b", "c", "d", "e", "f", "g", "h"}, "h", {"g", "f", "e", "d", "c"}},
        {{"a", "b"}, "b", {"a"}},
        {{"a"}, "a", {}},
        // A name listed twice is the parent once, never its own clone source.
        {{"a", "h", "b", "h"}, "h", {"b", "a"}},
    };
    for (const Case &c : cases) {
        std::string parent = "kept";
        // The preset values show how each output is treated: the parent is overwritten, while
        // clones are appended after what the caller already had in the list.
        Names clones = {"earlier"};
        chooseParentAndClones(c.common, parent, clones);
        Names expected = {"earlier"};
        expected.insert(expected.end(), c.clones.begin(), c.clones.end());
        EXPECT_EQ(parent, c.parent);
        EXPECT_EQ(clones, expected);
    }
    std::string parent = "kept";
    Names clones;
    // With nothing in common neither output is touched, so a caller must set the parent beforehand
    // to recognise this case.
    chooseParentAndClones({}, parent, clones);
    EXPECT_EQ(parent, "kept");
    EXPECT_TRUE(clones.empty());
}

TEST(ReplicaDecisions, TransferResultsBecomeEngineCodes) {
    // result, send, export, import, status-file errcode
    const int table[][5] = {
        {0, 0, 0, 0, 0},
        {5, 1055, 1059, 1059, 1055},
        {33, 1055, 1059, 1059, 1055},
        {36, 1055, 1059, 1059, 1055},
        {37, 1055, 1059, 1059, 1055},
        {21, 1059, 1056, 1059, 1056},
        {35, 1056, 1056, 1056, 1056},
        {250, 1040, 1040, 1040, 250},
        {249, 1059, 1059, 1059, 249},
        {7, 1059, 1059, 1059, 7},
        {2025, 1059, 1059, 1059, 2025},
    };
    // The order must match the table's columns after the first, because row[k + 1] is the expected
    // code for kinds[k].
    const TransferKind kinds[] = {TransferKind::Send, TransferKind::Export, TransferKind::Import,
                                  TransferKind::Status};
    for (const auto &row : table)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(mapTransferResult(kinds[k], row[0]), row[k + 1])
                << "result " << row[0] << " kind " << k;
    // These agree with the status-file column, where 21 becomes 1056 rather than the 1059 of a
    // send, and a result without a mapping passes through unchanged.
    EXPECT_EQ(SnapReplica::ErrCodeMap(33), 1055);
    EXPECT_EQ(SnapReplica::ErrCodeMap(21), 1056);
    EXPECT_EQ(SnapReplica::ErrCodeMap(3), 3);
    // The kind matters as well as the number: 249 is an abnormal end for a send, but not when it
    // was read from a status file.
    EXPECT_TRUE(isAbnormalEnd(TransferKind::Send, 249));
    EXPECT_FALSE(isAbnormalEnd(TransferKind::Send, 250));
    EXPECT_FALSE(isAbnormalEnd(TransferKind::Status, 249));
}

// The inputs are raw wait statuses, not exit codes. A signal sits in the low bits and leaves the
// exit code byte at 0, so reading that byte alone would turn a killed worker into a success.
TEST(ReplicaDecisions, WorkerKilledBySignalNeverReadsAsSuccess) {
    // Places the code where wait() reports it: exit code 21 becomes 21 * 256 = 5376.
    auto exited = [](int code) { return code << 8; };
    EXPECT_EQ(mapWorkerStatus(TransferKind::Export, exited(0)), 0);
    EXPECT_EQ(mapWorkerStatus(TransferKind::Export, exited(21)), 1056);
    EXPECT_EQ(mapWorkerStatus(TransferKind::Import, exited(21)), 1059);
    EXPECT_EQ(mapWorkerStatus(TransferKind::Import, exited(250)), 1040);
    // A bare signal number is the status of a process killed by that signal without a core dump.
    for (int sig : {SIGKILL, SIGSEGV, SIGTERM}) {
        EXPECT_EQ(mapWorkerStatus(TransferKind::Export, sig), 1059) << sig;
        EXPECT_EQ(mapWorkerStatus(TransferKind::Import, sig), 1059) << sig;
    }
}

TEST(ReplicaDecisions, SenderFailuresAndLegacyPeers) {
    EXPECT_EQ(senderFailureCode(500), 1054);
    for (int code : {401, 402, 404, 100}) EXPECT_EQ(senderFailureCode(code), 1099) << code;
    // The boundary lies between these two builds: 7145 is the last legacy one.
    EXPECT_TRUE(isLegacyBuild(7145));
    EXPECT_FALSE(isLegacyBuild(7146));
}

// An expected plan of 0 or an empty path means that value is to stay as it is. A plan left at
// SYNC, EXPORT or IMPORT returns to NORMAL once its transfer is known to have ended, but a running
// or unreadable state leaves it alone, even where both sides claim to send.
TEST(ReplicaDecisions, ReconciliationTable) {
    const int IN = REPLICA_DIRECTION_IN, OUT = REPLICA_DIRECTION_OUT,
              LOCAL = REPLICA_DIRECTION_LOCAL;
    const int NORMAL = REPLICA_PLAN_NORMAL, SYNC = REPLICA_PLAN_SYNC,
              CONFLICT = REPLICA_PLAN_CONFLICT, GONE = REPLICA_PLAN_REMOTE_DELETE,
              EXPORT = REPLICA_PLAN_EXPORT, IMPORT = REPLICA_PLAN_IMPORT;
    using T = TransferState;
    struct Case {
        const char *what;
        int direction, plan;
        std::string peerSrc;
        int peerDirection;
        T transfer;
        int result, newPlan;
        std::string newDst;
    } cases[] = {
        {"in line", OUT, NORMAL, "/volume1/b", IN, T::NoToken, 0, 0, ""},
        {"peer moved its path", OUT, NORMAL, "/volume1/c", IN, T::NoToken, 0, 0, "/volume1/c"},
        {"peer path empty", OUT, NORMAL, "", IN, T::NoToken, 0, 0, ""},
        {"local keeps its path", LOCAL, NORMAL, "/volume1/c", LOCAL, T::NoToken, 0, 0, ""},
        {"both send", OUT, NORMAL, "/volume1/b", OUT, T::NoToken, 0, CONFLICT, ""},
        {"both receive", IN, NORMAL, "/volume1/b", IN, T::NoToken, 0, CONFLICT, ""},
        {"local never conflicts", LOCAL, NORMAL, "/volume1/b", LOCAL, T::NoToken, 0, 0, ""},
        {"conflict resolved", OUT, CONFLICT, "/volume1/b", IN, T::NoToken, 0, NORMAL, ""},
        {"peer back", OUT, GONE, "/volume1/b", IN, T::NoToken, 0, NORMAL, ""},
        {"still conflicting", OUT, CONFLICT, "/volume1/b", OUT, T::NoToken, 0, CONFLICT, ""},
        {"send running", OUT, SYNC, "/volume1/b", OUT, T::Running, 0, 0, ""},
        {"send state unreadable", OUT, SYNC, "/volume1/b", IN, T::Unreadable, 0, 0, ""},
        {"send ended", OUT, SYNC, "/volume1/b", IN, T::NotRunning, 0, NORMAL, ""},
        {"status file gone", OUT, SYNC, "/volume1/b", IN, T::NoStatusFile, 0, NORMAL, ""},
        {"no token", OUT, EXPORT, "/volume1/b", IN, T::NoToken, 0, NORMAL, ""},
        {"import ended", IN, IMPORT, "/volume1/b", OUT, T::NotRunning, 0, NORMAL, ""},
        {"status not bound", OUT, SYNC, "/volume1/c", IN, T::BindFailed, 1099, 0, ""},
    };
    for (const Case &c : cases) {
        // The recorded destination is "/volume1/b" throughout, so a peer source of "/volume1/c"
        // stands for a moved path. With BindFailed even that move is not reported: only the error
        // 1099 comes back.
        const Reconciliation r =
            reconcile(c.direction, c.plan, "/volume1/b", c.peerDirection, c.peerSrc, c.transfer);
        EXPECT_EQ(r.result, c.result) << c.what;
        EXPECT_EQ(r.planStatus, c.newPlan) << c.what;
        EXPECT_EQ(r.dstPath, c.newDst) << c.what;
    }
}

}  // namespace
