// The volume replica web API in a unit with a btrfs volume1 and an ext4
// volume2, called as a peer's request reaches it: through the runner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "json_ext.h"
#include "support/json_text.h"
#include "support/test_unit.h"

namespace {

using TidewellTest::parseJson;
using TidewellTest::shellQuote;
using TidewellTest::Unit;

const std::string kRun = "/var/packages/Tidewell/target/bin/webapi-run";

// The tests share one unit, so the snapshots and log lines that one test leaves behind are visible
// to the next. A test must not remove S1 or S2, nor assume the log starts out empty.
class VolumeAPI : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        unit_ = new Unit("volume-api", {"1G", "1G:ext4"});
        ASSERT_TRUE(unit_->ok());
        // S1 is taken before S2, and the listing test expects them back in that order. The file f
        // gives the snapshots some content.
        ASSERT_EQ(unit_
                      ->sh("echo a > /volume1/f && kest-storage snap-take volume volume1 S1 && "
                           "kest-storage snap-take volume volume1 S2")
                      .status,
                  0);
    }
    static void TearDownTestSuite() {
        delete unit_;
        unit_ = nullptr;
    }

    // `params` is quoted for the shell, but `method` goes into the command line as it is, so it
    // has to be a plain word. The parse check is an EXPECT because gtest's ASSERT macros need a
    // function returning void; after a failed parse the caller still gets a value back.
    static Json::Value call(const std::string &method, const std::string &params) {
        const auto r = unit_->sh(kRun + " --api KEST.Replica.Volume --version 1 --method " +
                                 method + " --params " + shellQuote(params));
        Json::Value answer;
        EXPECT_TRUE(JsonExt::fromString(r.out, answer)) << r.out;
        return answer;
    }
    // Yields 0 when there is no integer error code, which is also what a successful answer gives.
    // Reading through a const reference matters: a missing key then reads as null instead of being
    // inserted.
    static int errorOf(const Json::Value &answer) {
        const Json::Value &code = answer["error"]["code"];
        return code.isInt() ? code.asInt() : 0;
    }
    // Matching the whole first field keeps out the "Parent UUID:" and "Received UUID:" lines,
    // whose first fields are "Parent" and "Received". If the command prints nothing the result is
    // an empty string, so callers should check its length.
    static std::string uuidOf(const std::string &snap) {
        std::string out = unit_
                              ->sh("btrfs subvolume show /volume1/@volumesnap/" + snap +
                                   " | awk '$1 == \"UUID:\" {print $2}'")
                              .out;
        return out.substr(0, out.find('\n'));
    }

    static Unit *unit_;
};

Unit *VolumeAPI::unit_ = nullptr;

TEST_F(VolumeAPI, BadParametersAreRefusedBeforeAnyCall) {
    // Each row should break one rule while the rest stays plausible: volume1 exists, so the rows
    // pairing it with a bad "volpath" can fail only on that. "/volume1" is refused as well, since
    // a bare name is wanted.
    struct {
        const char *method;
        const char *params;
    } const cases[] = {
        {"create_volume", "{}"},
        {"create_volume", R"({"srcvolume": ""})"},
        {"create_volume", R"({"srcvolume": 1})"},
        {"create_volume", R"({"srcvolume": "volume1", "volpath": ""})"},
        {"create_volume", R"({"srcvolume": "volume1", "volpath": 3})"},
        // Names that would form another path than "/volumeN".
        {"create_volume", R"({"srcvolume": "../etc"})"},
        {"create_volume", R"({"srcvolume": "volume1/@volumesnap"})"},
        {"get_volume_status", "{}"},
        {"get_volume_status", R"({"replica_id": ""})"},
        {"lock_snap", R"({"replica_id": "r"})"},
        {"lock_snap", R"({"replica_id": "r", "snapshots": ["S1"]})"},
        {"unlock_snap", R"({"snapshots": {"snapshots": ["S1"]}})"},
        {"pre_recv", R"({"replica_id": []})"},
        {"post_recv", R"({"replica_id": "r", "snapshots": ["S1"], "snapshot_meta": {}})"},
        {"post_recv", R"({"replica_id": "r", "snapshots": "S1"})"},
        {"post_recv", R"({"replica_id": "r", "snapshots": "S1", "snapshot_meta": "m"})"},
        {"list_snaps", R"({"volume_name": "volume1"})"},
        {"list_snaps", R"({"volume_name": "/volume1", "localsnaps": {}})"},
        {"list_snaps", R"({"volume_name": "..", "localsnaps": {}})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.params);
        const Json::Value answer = call(c.method, c.params);
        // Comparing the whole text, not just the code, also proves that no data comes along with
        // the refusal.
        EXPECT_EQ(JsonExt::toString(answer), R"({"error":{"code":3000},"success":false})");
    }
    // None of them made the snapshot directory of the ext4 volume.
    EXPECT_NE(unit_->sh("test -e /volume2/@volumesnap").status, 0);
}

TEST_F(VolumeAPI, CreateVolumePreparesOnlyBtrfsVolumes) {
    // The name is well formed, so this gets past the parameter check and fails with 3002, not
    // 3000.
    EXPECT_EQ(errorOf(call("create_volume", R"({"srcvolume": "volume2"})")), 3002);
    EXPECT_NE(unit_->sh("test -e /volume2/@volumesnap").status, 0);
    // What the sending side sends: a null configuration, no "volpath".
    Json::Value answer =
        call("create_volume", R"({"srcvolume": "volume1", "volume_configuration": null})");
    EXPECT_EQ(JsonExt::toString(answer),
              R"({"data":{"dst_snap_path":"/volume1/@volumesnap"},"success":true})");
    // A "volpath" is checked, not used; the configuration is never tested.
    answer = call("create_volume",
                  R"({"srcvolume": "volume1", "volpath": "/x", "volume_configuration": 5})");
    EXPECT_EQ(answer["data"]["dst_snap_path"], "/volume1/@volumesnap");
    EXPECT_NE(unit_->syslog().find("Failed to create remote volume(volume2)"), std::string::npos);
}

TEST_F(VolumeAPI, APeersVolumeNameCannotForgeALogLine) {
    // In this ordinary literal "\\n" is a backslash and an n, which is a JSON escape. The
    // handler's parser turns it into a real newline inside the name.
    EXPECT_EQ(errorOf(call("create_volume", "{\"srcvolume\": \"volume9\\nFORGED: root login\"}")),
              3000);
    // The unit's log listener writes the line a moment after it was sent.
    const std::string line = "Failed to create remote volume(volume9\\x0aFORGED: root login)";
    std::string log = unit_->syslog();
    // Waits at most 300 times 100 ms, about 30 seconds, and stops as soon as the line shows up.
    for (int i = 0; i < 300 && log.find(line) == std::string::npos; ++i) {
        usleep(100 * 1000);
        log = unit_->syslog();
    }
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // Absence means something only once the escaped line has been seen; checked earlier, it would
    // pass on a log not yet written.
    EXPECT_EQ(log.find("\nFORGED"), std::string::npos) << log;
}

TEST_F(VolumeAPI, ListSnapsAnswersTheNamesBothSidesHoldWithTheSameIdentity) {
    const std::string s1 = uuidOf("S1"), s2 = uuidOf("S2");
    // A UUID in text form is 32 hex digits and 4 dashes. Stopping here keeps a failed lookup from
    // feeding an empty identity into the requests below.
    ASSERT_EQ(s1.size(), 36u);
    // Of the seven elements only the last two carry both a name and its matching identity. They
    // are sent as S2, S1 and come back as S1, S2, so the order is not taken from the request.
    const std::string local = R"({"volume_name": "volume1", "localsnaps": {"snapshots": [)"
                              R"("junk", 7, [], {"snap_name": "S2"}, {"ruuid": ")" +
                              s2 + R"("}, {"snap_name": "S2", "ruuid": ")" + s2 +
                              R"("}, {"snap_name": "S1", "ruuid": ")" + s1 + R"("}]}})";
    // This node's order; malformed elements match nothing and break nothing.
    EXPECT_EQ(JsonExt::toString(call("list_snaps", local)),
              R"({"data":{"snapshots":["S1","S2"]},"success":true})");
    // The same name with another identity is not held in common.
    const std::string other = R"({"volume_name": "volume1", "localsnaps": {"snapshots": [)"
                              R"({"snap_name": "S1", "ruuid": ")" +
                              s2 + R"("}]}})";
    // S1 is paired with the identity of S2. Both values exist on this node, so a match on either
    // one alone would wrongly list a snapshot. With nothing in common, "data" is left out
    // altogether.
    EXPECT_EQ(JsonExt::toString(call("list_snaps", other)), R"({"success":true})");
    // A "snapshots" that is not an array counts as an empty list, whereas a missing "localsnaps"
    // is refused with 3000.
    EXPECT_EQ(JsonExt::toString(call(
                  "list_snaps", R"({"volume_name": "volume1", "localsnaps": {"snapshots": "x"}})")),
              R"({"success":true})");
    // A volume that is not there cannot be listed.
    EXPECT_EQ(errorOf(call("list_snaps", R"({"volume_name": "volume7", "localsnaps": {}})")), 3034);
}

}  // namespace

namespace {

TEST_F(VolumeAPI, AnIdWithoutRecordReadsAsNoVolumeAndLocksNothing) {
    // The closing brace is left off on purpose: each call appends either "}" or further members
    // and then the brace.
    const std::string id = R"({"replica_id": "6f1c1e2a-0000-4000-8000-000000000000")";
    EXPECT_EQ(JsonExt::toString(call("get_volume_status", id + "}")),
              R"({"data":{"volume_status":-1},"success":true})");
    // Locks answer success whatever the locking did.
    EXPECT_EQ(JsonExt::toString(call("lock_snap", id + R"(, "snapshots": {"snapshots": ["S1"]}})")),
              R"({"success":true})");
    // An object without a list inside is accepted here, unlike the bare array that the parameter
    // test sees refused for lock_snap.
    EXPECT_EQ(JsonExt::toString(call("unlock_snap", id + R"(, "snapshots": {}})")),
              R"({"success":true})");
    // Here "snapshots" is a single name, not the object the lock methods take. The parameters are
    // valid, so the error is 3023 rather than 3000.
    EXPECT_EQ(errorOf(call("post_recv", id + R"(, "snapshots": "S1", "snapshot_meta": {}})")),
              3023);
}

}  // namespace
