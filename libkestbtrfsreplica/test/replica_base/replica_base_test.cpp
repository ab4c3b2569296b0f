// The abstract replica through the test replica type, inside a unit, on the
// system's own paths: creation steps, roles, deletion, listing, the record's
// additional and the progress a caller sees. What needs a peer is in
// replica_base_peer_test.cpp.
#include "kestbtrfsreplica/replica_base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "kestbtrfsreplica/error_code.h"
#include "kestbtrfsreplica/replica_conf.h"
#include "kestbtrfsreplica/replica_plan_info.h"
#include "kestbtrfsreplica/sync_status.h"
#include "kestbtrfsreplica/utils.h"
#include "support/in_unit.h"
#include "test_replica.h"

namespace {

using KestBtrfsReplica::ReplicaConf;
using KestBtrfsReplica::ReplicaPlanInfo;
using KestBtrfsReplica::SyncStatus;
using KestSnapReplica::ReplicaBase;
using KestSnapReplica::SnapReplicaSyncState;
using TestReplicaType::readJournal;
using TestReplicaType::TestCreateInfo;
using TestReplicaType::TestReplica;
using TestReplicaType::writeSettings;
namespace ERR = KestSnapReplica::ERR;
namespace EngineERR = KestBtrfsReplica::ERR;

const std::string kShare = "/volume1/share";

Json::Value typed(const std::string &type) {
    Json::Value additional(Json::objectValue);
    additional["type"] = type;
    return additional;
}

// A record made on this unit alone: direction 2 (this unit created it), 1
// (the peer did) or 4 (local).
std::string makeRecord(int direction, const std::string &src = kShare,
                       const std::string &type = "test") {
    ReplicaConf conf;
    conf.setSrcPath(src);
    conf.setDstPath("/volume1/copy");
    conf.setDstNodeID("5b0e7c8a-35c1-4c55-9a1f-2d1b3c4d5e6f");
    conf.setAdditional(typed(type));
    EXPECT_EQ(ReplicaConf::Create(conf, direction == 4), 0);
    if (direction == 1) {
        ReplicaConf stored;
        EXPECT_EQ(ReplicaConf::Get(conf.getID(), stored), 0);
        stored.setDirectionIn();
        EXPECT_EQ(stored.Update(KestBtrfsReplica::UPDATE_DIRECTION), 0);
    }
    return conf.getID();
}

int directionOf(const std::string &id) {
    ReplicaConf conf;
    return ReplicaConf::Get(id, conf) == 0 ? conf.getDirection() : -1;
}

bool hasRecord(const std::string &id) {
    ReplicaConf conf;
    return ReplicaConf::Get(id, conf) == 0;
}

// The hooks that ran, in order.
std::vector<std::string> hooksRun() {
    std::vector<std::string> hooks;
    for (const Json::Value &entry : readJournal()) hooks.push_back(entry["hook"].asString());
    return hooks;
}

void clearJournal() { unlink(TestReplicaType::kJournal); }

void failHooks(const Json::Value &fail, bool valid = true) {
    Json::Value settings(Json::objectValue);
    settings["fail"] = fail;
    settings["valid"] = valid;
    writeSettings(settings);
}

Json::Value failing(const std::string &hook, int code) {
    Json::Value fail(Json::objectValue);
    fail[hook] = code;
    return fail;
}

class ReplicaBaseInUnit : public ::testing::Test {
protected:
    // Inside the unit: a share and the test type's default settings.
    static void prepare() {
        ASSERT_EQ(system("/usr/bin/btrfs -q subvolume create /volume1/share"), 0);
        failHooks(Json::Value(Json::objectValue));
    }
};

TEST_F(ReplicaBaseInUnit, CreateRunsTheStepsInOrderAndRevertsOnlyAFailedRecord) {
    TIDEWELL_IN_UNIT("256M");
    prepare();
    struct Case {
        const char *failingHook;
        int code;
        const char *src;
        int expected;
        std::vector<std::string> hooks;
    } cases[] = {
        {"info.isValid", 11, "/volume1/share", 11, {"info.isValid"}},
        {"info.prepareSrcSnapPath",
         12,
         "/volume1/share",
         12,
         {"info.isValid", "info.prepareSrcSnapPath"}},
        // Nothing was made yet: nothing to revert.
        {"info.prepareDstSnapPath",
         13,
         "/volume1/share",
         13,
         {"info.isValid", "info.prepareSrcSnapPath", "info.prepareDstSnapPath"}},
        // The engine refuses a source off btrfs: the preparation is undone,
        // even when undoing fails too, and the engine's code comes back.
        {"none",
         0,
         "/tmp",
         EngineERR::ERR_NONE_BTRFS_PATH,
         {"info.isValid", "info.prepareSrcSnapPath", "info.prepareDstSnapPath", "info.revertFunc"}},
        {"info.revertFunc",
         14,
         "/tmp",
         EngineERR::ERR_NONE_BTRFS_PATH,
         {"info.isValid", "info.prepareSrcSnapPath", "info.prepareDstSnapPath", "info.revertFunc"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failingHook);
        clearJournal();
        failHooks(failing(c.failingHook, c.code));
        TestCreateInfo info;
        info.setSrcSnapPath(c.src);
        info.setDstSnapPath("/volume1/copy");
        info.setDstNodeID("node-b");
        std::string id;
        EXPECT_EQ(ReplicaBase::Create(info, id, true), c.expected);
        EXPECT_EQ(hooksRun(), c.hooks);
        std::vector<ReplicaConf> confs;
        ASSERT_EQ(ReplicaConf::List(confs), 0);
        EXPECT_TRUE(confs.empty());
    }

    // Success: the paths are read after the prepare steps, which may set them.
    clearJournal();
    Json::Value settings(Json::objectValue);
    settings["dst_path"] = "/volume1/prepared";
    writeSettings(settings);
    TestCreateInfo info;
    info.setSrcSnapPath(kShare);
    info.setDstSnapPath("/volume1/copy");
    info.setDstNodeID("node-b");
    info.setLocalAdditional(typed("test"));
    std::string id;
    ASSERT_EQ(ReplicaBase::Create(info, id, true), 0);
    ReplicaConf conf;
    ASSERT_EQ(ReplicaConf::Get(id, conf), 0);
    EXPECT_EQ(conf.getDstPath(), "/volume1/prepared");
    EXPECT_EQ(conf.getDirection(), KestBtrfsReplica::REPLICA_DIRECTION_LOCAL);
    EXPECT_EQ(conf.getAdditional()["type"].asString(), "test");
    EXPECT_EQ(hooksRun(), (std::vector<std::string>{"info.isValid", "info.prepareSrcSnapPath",
                                                    "info.prepareDstSnapPath"}));
}

TEST_F(ReplicaBaseInUnit, DemoteStoresReceiverFirstAndPutsSenderBackOnFailure) {
    TIDEWELL_IN_UNIT("256M");
    prepare();
    const std::string id = makeRecord(2);
    std::string text;

    failHooks(failing("doDemote", 7));
    EXPECT_EQ(TestReplica(id).Demote(text), ERR::ERR_DEMOTE);
    EXPECT_EQ(text, "demotion refused");
    EXPECT_EQ(directionOf(id), KestBtrfsReplica::REPLICA_DIRECTION_OUT);

    failHooks(Json::Value(Json::objectValue));
    clearJournal();
    EXPECT_EQ(TestReplica(id).Demote(text), 0);
    EXPECT_EQ(directionOf(id), KestBtrfsReplica::REPLICA_DIRECTION_IN);
    EXPECT_EQ(hooksRun(), std::vector<std::string>{"doDemote"});

    // Demoted with direction 1: nothing to do.
    clearJournal();
    EXPECT_EQ(TestReplica(id).Demote(text), 0);
    EXPECT_TRUE(hooksRun().empty());

    // Demoted by its type but recorded as sender: the demotion runs again.
    ReplicaConf conf;
    ASSERT_EQ(ReplicaConf::Get(id, conf), 0);
    conf.setDirectionOut();
    ASSERT_EQ(conf.Update(KestBtrfsReplica::UPDATE_DIRECTION), 0);
    EXPECT_EQ(TestReplica(id).Demote(text), 0);
    EXPECT_EQ(hooksRun(), std::vector<std::string>{"doDemote"});
    EXPECT_EQ(directionOf(id), KestBtrfsReplica::REPLICA_DIRECTION_IN);
}

TEST_F(ReplicaBaseInUnit, PromoteStoresSenderOnlyAfterTheTypeAndItsFollowUp) {
    TIDEWELL_IN_UNIT("256M");
    prepare();
    const std::string id = makeRecord(1);
    std::string text;

    failHooks(failing("doPromote", 8));
    clearJournal();
    EXPECT_EQ(TestReplica(id).Promote(text), ERR::ERR_PROMOTE);
    EXPECT_EQ(directionOf(id), KestBtrfsReplica::REPLICA_DIRECTION_IN);
    EXPECT_EQ(hooksRun(), std::vector<std::string>{"doPromote"});

    failHooks(failing("updatePromote", 9));
    clearJournal();
    EXPECT_EQ(TestReplica(id).Promote(text), ERR::ERR_UPDATE_PROMOTE);
    EXPECT_EQ(directionOf(id), KestBtrfsReplica::REPLICA_DIRECTION_IN);
    EXPECT_EQ(hooksRun(), (std::vector<std::string>{"doPromote", "updatePromote", "doDemote"}));
    EXPECT_TRUE(TestReplica(id).isDemote());

    failHooks(Json::Value(Json::objectValue));
    clearJournal();
    EXPECT_EQ(TestReplica(id).Promote(text), 0);
    EXPECT_EQ(directionOf(id), KestBtrfsReplica::REPLICA_DIRECTION_OUT);
    EXPECT_EQ(hooksRun(), (std::vector<std::string>{"doPromote", "updatePromote"}));
    clearJournal();
    EXPECT_EQ(TestReplica(id).Promote(text), 0);
    EXPECT_TRUE(hooksRun().empty());
}

TEST_F(ReplicaBaseInUnit, RolesRefuseInvalidAndLocalReplicas) {
    TIDEWELL_IN_UNIT("256M");
    prepare();
    const std::string local = makeRecord(4);
    const std::string sender = makeRecord(2);
    std::string text;
    TestReplica localReplica(local);
    EXPECT_EQ(localReplica.Demote(text), EngineERR::ERR_INVALID_LOCAL_REPLICA);
    EXPECT_EQ(localReplica.Promote(text), EngineERR::ERR_INVALID_LOCAL_REPLICA);
    EXPECT_EQ(localReplica.Delete(true), EngineERR::ERR_INVALID_LOCAL_REPLICA);
    EXPECT_EQ(TestReplica(sender).SendLocal("S0", Json::Value(), {}),
              EngineERR::ERR_INVALID_LOCAL_REPLICA);
    failHooks(Json::Value(Json::objectValue), false);
    TestReplica invalid(sender);
    EXPECT_EQ(invalid.Demote(text), ERR::ERR_REPLICA_INVALID);
    EXPECT_EQ(invalid.Promote(text), ERR::ERR_REPLICA_INVALID);
    EXPECT_EQ(invalid.Delete(false), ERR::ERR_REPLICA_INVALID);
    EXPECT_TRUE(hasRecord(sender));
    // An id without a record is never valid.
    failHooks(Json::Value(Json::objectValue));
    EXPECT_EQ(TestReplica("7d3c2b1a-0000-4000-8000-000000000000").Demote(text),
              ERR::ERR_REPLICA_INVALID);
}

TEST_F(ReplicaBaseInUnit, DeleteMakesADemotedSideWritableUnlessAnotherReplicaReceivesThere) {
    TIDEWELL_IN_UNIT("256M");
    prepare();
    // Alone on its path: promoted first, then deleted, then its data.
    const std::string alone = makeRecord(1, "/volume1/alone");
    clearJournal();
    EXPECT_EQ(TestReplica(alone).Delete(true), 0);
    EXPECT_FALSE(hasRecord(alone));
    EXPECT_EQ(hooksRun(), (std::vector<std::string>{"doPromote", "updatePromote", "deleteData"}));

    // Sharing its path with another receiving replica: nothing promoted.
    const std::string shared = makeRecord(1);
    const std::string other = makeRecord(1);
    clearJournal();
    EXPECT_EQ(TestReplica(shared).Delete(true), 0);
    EXPECT_FALSE(hasRecord(shared));
    EXPECT_TRUE(hasRecord(other));
    EXPECT_EQ(hooksRun(), std::vector<std::string>{"deleteData"});

    // Data kept when not asked, and a sending side never loses its data.
    clearJournal();
    EXPECT_EQ(TestReplica(other).Delete(false), 0);
    EXPECT_EQ(hooksRun(), (std::vector<std::string>{"doPromote", "updatePromote"}));
    const std::string sender = makeRecord(2);
    clearJournal();
    EXPECT_EQ(TestReplica(sender).Delete(true), 0);
    EXPECT_TRUE(hooksRun().empty());

    // A promotion that fails keeps the record and the demoted state; a
    // failing data deletion is only logged.
    const std::string stuck = makeRecord(1, "/volume1/stuck");
    failHooks(failing("doPromote", 5));
    EXPECT_EQ(TestReplica(stuck).Delete(true), ERR::ERR_PROMOTE);
    EXPECT_TRUE(hasRecord(stuck));
    EXPECT_EQ(directionOf(stuck), KestBtrfsReplica::REPLICA_DIRECTION_IN);
    failHooks(failing("deleteData", 6));
    EXPECT_EQ(TestReplica(stuck).Delete(true), 0);
    EXPECT_FALSE(hasRecord(stuck));
}

TEST_F(ReplicaBaseInUnit, DeleteOfARecordThatClaimsASendItCannotStopKeepsTheRecord) {
    TIDEWELL_IN_UNIT("256M");
    prepare();
    const std::string id = makeRecord(2);
    ReplicaConf conf;
    ASSERT_EQ(ReplicaConf::Get(id, conf), 0);
    // Marked as sending under a token whose status names no process.
    conf.setToken("1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9");
    conf.setSync();
    ASSERT_EQ(conf.Update(static_cast<KestBtrfsReplica::ReplicaConfUpdateFlag>(
                  KestBtrfsReplica::UPDATE_TOKEN | KestBtrfsReplica::UPDATE_PLAN_STATUS)),
              0);
    SyncStatus status(conf.getToken());
    ASSERT_TRUE(status.setStatus(1, 0));
    EXPECT_EQ(TestReplica(id).Delete(true), ERR::ERR_STOP_SYNC);
    EXPECT_TRUE(hasRecord(id));
}

TEST_F(ReplicaBaseInUnit, ListGivesTheIdsItsTypeOwnsInRecordOrder) {
    TIDEWELL_IN_UNIT("256M");
    prepare();
    const std::string a = makeRecord(2, kShare, "test");
    makeRecord(2, kShare, "other");
    const std::string c = makeRecord(1, kShare, "test");
    std::vector<std::string> ids = {"kept"};
    ASSERT_EQ(TestReplica().List(ids), 0);
    std::vector<ReplicaConf> confs;
    ASSERT_EQ(ReplicaConf::List(confs), 0);
    std::vector<std::string> expected = {"kept"};
    for (const ReplicaConf &conf : confs)
        if (conf.getID() == a || conf.getID() == c) expected.push_back(conf.getID());
    EXPECT_EQ(ids, expected);

    Json::Value settings(Json::objectValue);
    settings["type"] = "nobody";
    writeSettings(settings);
    std::vector<std::string> none = {"kept"};
    EXPECT_EQ(TestReplica().List(none), 0);
    EXPECT_EQ(none, std::vector<std::string>{"kept"});
}

TEST_F(ReplicaBaseInUnit, SetAdditionalKeepsWhatOthersStoredMeanwhile) {
    TIDEWELL_IN_UNIT("256M");
    prepare();
    const std::string id = makeRecord(2);
    TestReplica early(id);  // loaded before another process adds a key
    TestReplica other(id);
    ASSERT_EQ(other.setSnapReplicaAdditional("by_other", Json::Value(1)), 0);
    ASSERT_EQ(early.setSnapReplicaAdditional("mine", Json::Value("x")), 0);
    ReplicaConf conf;
    ASSERT_EQ(ReplicaConf::Get(id, conf), 0);
    EXPECT_EQ(conf.getAdditional()["by_other"].asInt(), 1);
    EXPECT_EQ(conf.getAdditional()["mine"].asString(), "x");
    EXPECT_EQ(conf.getAdditional()["type"].asString(), "test");
    EXPECT_EQ(early.getConf().getAdditional()["by_other"].asInt(), 1);

    EXPECT_EQ(early.setSnapReplicaAdditional("", Json::Value(2)), ERR::ERR_BAD_PARAMETERS);
    EXPECT_EQ(TestReplica("7d3c2b1a-0000-4000-8000-000000000000")
                  .setSnapReplicaAdditional("k", Json::Value(2)),
              ERR::ERR_LIST_CONF);
}

// The status file's state and the worker's end as a caller sees them.
TEST_F(ReplicaBaseInUnit, ProgressIsFinishedOnlyOnceTheWorkerRecordedASuccessfulEnd) {
    TIDEWELL_IN_UNIT("256M");
    prepare();
    const std::string id = makeRecord(2);
    const std::string token = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    {
        ReplicaConf conf;
        ASSERT_EQ(ReplicaConf::Get(id, conf), 0);
        conf.setToken(token);
        ASSERT_EQ(conf.Update(KestBtrfsReplica::UPDATE_TOKEN), 0);
    }
    // Without a token's status file the progress cannot be read.
    {
        SnapReplicaSyncState state;
        uint64_t synced = 0, total = 0;
        int error = 0;
        EXPECT_EQ(TestReplica(id).GetSyncProgress(state, synced, total, error),
                  ERR::ERR_GET_PROGRESS);
    }
    struct Case {
        int fileState, fileErr;
        const char *started, *syncErr;  // nullptr: key empty
        int state, error;
    } cases[] = {
        {1, 0, "true", "0", 1, 0},
        {5, 0, "true", "0", 1, 0},  // the worker has not recorded its end
        {5, 0, "false", "0", 5, 0},
        {5, 0, nullptr, nullptr, 5, 0},
        {5, 0, "false", "2020", 2, 2020},
        {5, 0, "false", "12abc", 2, ERR::ERR_UNKNOWN},
        {5, 0, "false", "99999999999", 2, ERR::ERR_UNKNOWN},
        {5, 0, "false", " ", 2, ERR::ERR_UNKNOWN},
        {2, 33, "false", "2020", 2, EngineERR::ERR_NETWORK_FAILURE},
        {3, 250, "false", "0", 3, 250},
        {4, 0, "false", "0", 4, 0},
        {0, 0, "true", "0", 0, 0},
        {7, 0, "false", "0", 2, 0},
    };
    // A status file as a send prepares it.
    ASSERT_TRUE(KestBtrfsReplica::Utils::initSendStatus(token));
    SyncStatus status(token);
    ReplicaPlanInfo planInfo(id);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fileState) + " " + (c.started ? c.started : "-") + " " +
                     (c.syncErr ? c.syncErr : "-"));
        ASSERT_TRUE(status.setStatus(c.fileState, c.fileErr));
        // An absent key reads as an empty one.
        ASSERT_TRUE(planInfo.SetKeyValue("is_sync_started", c.started ? c.started : ""));
        ASSERT_TRUE(planInfo.SetKeyValue("sync_err", c.syncErr ? c.syncErr : ""));
        // The plan-info file is read at most once a second per process.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        SnapReplicaSyncState state;
        uint64_t synced = 0, total = 0;
        int error = -1;
        ASSERT_EQ(TestReplica(id).GetSyncProgress(state, synced, total, error), 0);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(ReplicaBaseInUnit, TheWorkersEndIsReadAtMostOnceASecondForTheWholeProcess) {
    TIDEWELL_IN_UNIT("256M");
    prepare();
    const std::string id = makeRecord(2);
    TestReplica replica(id);
    // The steps from the first read to the new object's fall within one
    // second of the clock: they begin as a second begins (past the last
    // read's), and run again, a bounded number of times, when the clock
    // ticked before they ended.
    for (int attempt = 1;; ++attempt) {
        ASSERT_EQ(replica.setSyncStart(), 0);
        const time_t before = time(nullptr);
        while (time(nullptr) == before) usleep(1000);
        const time_t second = time(nullptr);
        int started = -1, same = -1, fresh = -1;
        const bool startedFinished = replica.isSyncFinished(started);
        // The end, written within the same second, is not seen yet, neither
        // by this object nor by a new one, which keeps its own first answer.
        ASSERT_EQ(replica.setSyncEnd(2025), 0);
        const bool sameFinished = replica.isSyncFinished(same);
        const bool freshFinished = TestReplica(id).isSyncFinished(fresh);
        if (time(nullptr) != second) {
            ASSERT_LT(attempt, 3) << "the clock ticked during the steps three times";
            std::cout << "the clock ticked during the steps; again" << std::endl;
            continue;
        }
        EXPECT_FALSE(startedFinished);
        EXPECT_EQ(started, 0);
        EXPECT_FALSE(sameFinished);
        EXPECT_EQ(same, -1);
        EXPECT_TRUE(freshFinished);
        EXPECT_EQ(fresh, -1);
        break;
    }
    int error = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(replica.isSyncFinished(error));
    EXPECT_EQ(error, 2025);
    ReplicaPlanInfo planInfo(id);
    EXPECT_EQ(planInfo.GetKeyValue("is_sync_started"), "false");
    EXPECT_EQ(planInfo.GetKeyValue("sync_err"), "2025");
}

}  // namespace
