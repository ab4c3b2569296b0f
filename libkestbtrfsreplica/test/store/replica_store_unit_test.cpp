// The replica store used as the system uses it: each call is a process of
// its own, inside a unit, on the system's own paths. Calls are batched into
// one shell script per step, each printing one line of JSON.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "json_ext.h"
#include "support/json_text.h"
#include "support/test_unit.h"

using TidewellTest::parseJson;
using TidewellTest::shellQuote;
using TidewellTest::Unit;

namespace {

const std::string kPlanInfoDir = "/var/packages/Tidewell/etc/kestbtrfsreplica_plan_info/";
const std::string kPlanLockDir = "/run/lock/kestbtrfsreplica/plan_info/";
const std::string kCacheFile =
    "/tmp/.kestdrcache/kestbtrfsreplica_conf_cache/replica_conf_cache.json";

// One driver call, printing {"code": ..., "value": ...}.
std::string drv(const std::vector<std::string> &args) {
    std::string cmd = shellQuote(REPLICA_STORE_DRIVER);
    for (const std::string &a : args) cmd += " " + shellQuote(a);
    return cmd;
}
// A plan-info file as one JSON line (null when missing).
std::string planInfo(const std::string &id) {
    return "{ cat " + shellQuote(kPlanInfoDir + id) + " 2>/dev/null || printf null; }; echo";
}
// The mode of the replica database, as a JSON string.
const std::string kDBMode =
    "printf '\"%s\"\\n' $(stat -c %a /var/packages/Tidewell/etc/snap_replica.db)";

std::string exists(const std::string &path) {
    return "test -e " + shellQuote(path) + " && echo true || echo false";
}
// Whether the cache file mentions text.
std::string cacheHas(const std::string &text) {
    return "grep -qF -- " + shellQuote(text) + " " + kCacheFile + " && echo true || echo false";
}

class ReplicaStore : public ::testing::Test {
protected:
    ReplicaStore() : unit_("replica-store") {}
    void SetUp() override { ASSERT_TRUE(unit_.ok()); }

    // Runs the steps in order in one script; one JSON value per step.
    std::vector<Json::Value> run(const std::vector<std::string> &steps) {
        std::string script;
        for (const std::string &s : steps) script += s + "\n";
        auto r = unit_.sh(script);
        EXPECT_EQ(0, r.status) << script;
        std::vector<Json::Value> out;
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) out.push_back(parseJson(line));
        EXPECT_EQ(steps.size(), out.size()) << script << "\n" << r.out;
        out.resize(steps.size());
        return out;
    }
    Json::Value one(const std::vector<std::string> &args) { return run({drv(args)})[0]; }
    // The "value" of a driver answer that must be a success.
    static Json::Value ok(const Json::Value &answer) {
        EXPECT_EQ(0, answer["code"].asInt()) << JsonExt::toString(answer);
        return answer["value"];
    }
    static int code(const Json::Value &answer) { return answer["code"].asInt(); }

    Unit unit_;
};

}  // namespace

TEST_F(ReplicaStore, RecordRoundTripThroughSeparateProcesses) {
    // create: a new id, this unit sends, plan status 1, empty token
    const Json::Value made = ok(one({"create", "/volume1/src", "/volume2/dst", "node-b"}));
    const std::string id = made["replica_id"].asString();
    ASSERT_EQ(36u, id.size());
    EXPECT_EQ(2, made["direction"].asInt());
    EXPECT_EQ(1, made["plan_status"].asInt());

    auto r =
        run({drv({"get", id}), planInfo(id), drv({"list"}), drv({"db-get", id}),
             drv({"update-token", id, "tok-1"}), drv({"db-get", id}), planInfo(id),
             drv({"get", id}), kDBMode,
             "chmod 0644 /var/packages/Tidewell/etc/snap_replica.db; " + drv({"list"}), kDBMode});
    // The records name every replica's paths and peers: root's alone, also
    // when an earlier build left the database readable by anyone.
    EXPECT_EQ(Json::Value("600"), r[8]);
    EXPECT_EQ(Json::Value("600"), r[10]);
    const Json::Value got = ok(r[0]);
    EXPECT_EQ("/volume1/src", got["src_path"].asString());
    EXPECT_EQ("/volume2/dst", got["dst_path"].asString());
    EXPECT_EQ("node-b", got["dstnodeid"].asString());
    EXPECT_EQ(2, got["direction"].asInt());
    EXPECT_EQ(1, got["plan_status"].asInt());
    EXPECT_EQ("", got["token"].asString());
    EXPECT_EQ(parseJson(R"({"plan_status":"1","token":""})"), r[1]);
    const Json::Value list = ok(r[2]);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(id, list[0]["replica_id"].asString());
    // update of the token alone: the plan-info file changes, the row does not
    EXPECT_EQ(0, code(r[4]));
    EXPECT_EQ(ok(r[3]), ok(r[5]));
    EXPECT_EQ("tok-1", r[6]["token"].asString());
    EXPECT_EQ("tok-1", ok(r[7])["token"].asString());

    // update of every field: row and plan-info file
    r = run({drv({"update", id, "254",
                  R"({"src_path":"/volume1/s2","dst_path":"/volume2/d2","dstnodeid":"node-c",)"
                  R"("direction":1,"plan_status":2,"token":"tok-2","additional":{"k":"v"}})"}),
             drv({"db-get", id}), planInfo(id), drv({"get", id}), drv({"status", id}),
             exists(kPlanLockDir + id + ".lock")});
    EXPECT_EQ(0, code(r[0]));
    const Json::Value row = ok(r[1]);
    EXPECT_EQ("/volume1/s2", row["src_path"].asString());
    EXPECT_EQ("/volume2/d2", row["dst_path"].asString());
    EXPECT_EQ("node-c", row["dstnodeid"].asString());
    EXPECT_EQ(Json::Value(1), row["direction"]);
    EXPECT_EQ(Json::Value(2), row["plan_status"]);
    EXPECT_EQ("tok-2", row["token"].asString());
    EXPECT_EQ(parseJson(R"({"k":"v"})"), row["additional"]);
    EXPECT_EQ(parseJson(R"({"plan_status":"2","token":"tok-2"})"), r[2]);
    EXPECT_EQ("/volume1/s2", ok(r[3])["src_path"].asString());
    EXPECT_EQ(2, ok(r[3])["plan_status"].asInt());
    EXPECT_EQ(parseJson(R"({"k":"v"})"), ok(r[3])["additional"]);
    EXPECT_TRUE(ok(r[4])["sync"].asBool());
    EXPECT_FALSE(ok(r[4])["normal"].asBool());
    EXPECT_EQ(Json::Value(true), r[5]);

    // delete: row, cache entry, plan-info file and its lock are gone
    r = run({drv({"delete", id}), drv({"db-has", id}), cacheHas(id), exists(kPlanInfoDir + id),
             exists(kPlanLockDir + id + ".lock"), drv({"get", id}), drv({"delete", ""})});
    EXPECT_EQ(0, code(r[0]));
    EXPECT_EQ(0, code(r[1]));
    EXPECT_EQ(Json::Value(false), r[2]);
    EXPECT_EQ(Json::Value(false), r[3]);
    EXPECT_EQ(Json::Value(false), r[4]);
    EXPECT_EQ(1036, code(r[5]));
    EXPECT_EQ(0, code(r[6]));
}

TEST_F(ReplicaStore, CreateKeepsPeerIdsAndNeverResetsAnExistingReplica) {
    const std::string peerId = "6f0e2a1b-8c4d-4e3f-a1b2-c3d4e5f60718";
    auto r =
        run({drv({"create", "/volume2/in", "/volume1/out", "node-a", peerId}),
             drv({"create", "/volume1/x", "/volume1/y", "self", "-", "local"}),
             // the replica is in the middle of a send when a create for it comes again
             drv({"update", peerId, "72", R"({"plan_status":2,"token":"live-token"})"}),
             drv({"create", "/volume2/in", "/volume1/out", "node-a", peerId}), planInfo(peerId),
             // an id that is no UUID text names no file
             drv({"create", "/a", "/b", "n", "../../../../etc/evil"}),
             drv({"create", "", "/b", "n"}), exists("/etc/evil"), drv({"list"})});
    EXPECT_EQ(peerId, ok(r[0])["replica_id"].asString());
    EXPECT_EQ(1, ok(r[0])["direction"].asInt());
    EXPECT_EQ(4, ok(r[1])["direction"].asInt());
    EXPECT_EQ(0, code(r[2]));
    EXPECT_EQ(1007, code(r[3]));
    EXPECT_EQ(parseJson(R"({"plan_status":"2","token":"live-token"})"), r[4]);
    EXPECT_EQ(1004, code(r[5]));
    EXPECT_EQ(1004, code(r[6]));
    EXPECT_EQ(Json::Value(false), r[7]);
    EXPECT_EQ(2u, ok(r[8]).size());
}

TEST_F(ReplicaStore, HostileIdsAndPathsAreStoredAndFoundVerbatim) {
    const std::vector<std::string> ids = {"x'); DROP TABLE snap_replica_conf; --", "a\"b;c",
                                          "' OR '1'='1", "SELECT * FROM size_calculate",
                                          "../../etc/passwd"};
    const std::string src = "/volume1/it's; DELETE FROM snap_replica_conf;";
    const std::string dst = "/volume2/\"dst\" UNION SELECT 1";
    std::vector<std::string> steps;
    for (const std::string &id : ids) {
        Json::Value record(Json::objectValue);
        record["replica_id"] = id;
        record["src_path"] = src;
        record["dst_path"] = dst;
        record["dstnodeid"] = "node";
        record["direction"] = 1;
        record["plan_status"] = 1;
        steps.push_back(drv({"db-put", id, JsonExt::toString(record)}));
    }
    for (const std::string &id : ids) {
        steps.push_back(drv({"db-get", id}));
        steps.push_back(drv({"db-has", id}));
        steps.push_back(drv({"get", id}));
    }
    steps.push_back(drv({"db-ids"}));
    steps.push_back("ls -A " + kPlanInfoDir + " 2>/dev/null | wc -l");
    for (const std::string &id : ids) steps.push_back(drv({"delete", id}));
    steps.push_back(drv({"db-ids"}));
    steps.push_back(exists("/etc/passwd"));
    auto r = run(steps);

    size_t i = 0;
    for (; i < ids.size(); ++i) EXPECT_EQ(0, code(r[i])) << ids[i];
    for (const std::string &id : ids) {
        const Json::Value row = ok(r[i++]);
        EXPECT_EQ(id, row["replica_id"].asString());
        EXPECT_EQ(src, row["src_path"].asString());
        EXPECT_EQ(dst, row["dst_path"].asString());
        EXPECT_EQ(1, code(r[i++])) << id;
        // Through the record and its cache: found, with the defaults of a
        // replica without plan-info file (no file is named by such an id).
        const Json::Value got = ok(r[i++]);
        EXPECT_EQ(id, got["replica_id"].asString());
        EXPECT_EQ(src, got["src_path"].asString());
        EXPECT_EQ(1, got["plan_status"].asInt());
    }
    EXPECT_EQ(ids.size(), ok(r[i++]).size());
    EXPECT_EQ(Json::Value(0), r[i++]);
    for (const std::string &id : ids) EXPECT_EQ(0, code(r[i++])) << id;
    EXPECT_EQ(0u, ok(r[i++]).size());
    EXPECT_EQ(Json::Value(true), r[i++]);
}

TEST_F(ReplicaStore, TableRulesOfTheRecordColumns) {
    auto r = run({// no "additional", or one that is no object: stored empty, read null;
                  // a missing token is no column at all
                  drv({"db-put", "r1", R"({"replica_id":"r1","src_path":"a","direction":2})"}),
                  drv({"db-put", "r2", R"({"replica_id":"r2","additional":"text","token":"t"})"}),
                  drv({"db-get", "r1"}), drv({"db-get", "r2"}),
                  // an update naming a field the record lacks still succeeds, changing nothing
                  drv({"db-update", "r2", "8", "{}"}), drv({"db-get", "r2"}),
                  // flags choose the columns
                  drv({"db-update", "r2", "2", R"({"src_path":"new","dst_path":"ignored"})"}),
                  drv({"db-get", "r2"}),
                  // a missing row
                  drv({"db-get", "nobody"}), drv({"db-delete", "nobody"}), drv({"db-delete", "r1"}),
                  drv({"db-delete", "r2"}), drv({"db-ids"}), drv({"list"})});
    for (int i : {0, 1, 4, 6, 9, 10, 11}) EXPECT_EQ(0, code(r[i])) << i;
    const Json::Value r1 = ok(r[2]);
    EXPECT_TRUE(r1["additional"].isNull());
    EXPECT_TRUE(r1["token"].isNull());
    EXPECT_EQ(Json::Value(2), r1["direction"]);
    EXPECT_TRUE(ok(r[3])["additional"].isNull());
    EXPECT_EQ("t", ok(r[5])["token"].asString());
    EXPECT_EQ("new", ok(r[7])["src_path"].asString());
    EXPECT_TRUE(ok(r[7])["dst_path"].isNull());
    EXPECT_EQ(1, code(r[8]));
    EXPECT_EQ(parseJson("[]"), ok(r[12]));
    EXPECT_EQ(parseJson("[]"), ok(r[13]));
}

TEST_F(ReplicaStore, ListShowsEveryRecordAsReadAloneAndTheNextListSeesOthersChanges) {
    auto r = run({drv({"create", "/volume1/a", "/volume2/a", "node-a"}),
                  drv({"create", "/volume1/b", "/volume2/b", "node-b"}),
                  drv({"create", "/volume1/c", "/volume2/c", "node-c", "-", "local"})});
    const std::string a = ok(r[0])["replica_id"].asString();
    const std::string b = ok(r[1])["replica_id"].asString();
    const std::string c = ok(r[2])["replica_id"].asString();
    // The plan-info file alone holds c's status and a's token; the dump in
    // the cache holds every record before the list runs.
    r = run({drv({"update", c, "64", R"({"plan_status":4})"}), drv({"update-token", a, "tok-a"}),
             drv({"get", a}), drv({"get", b}), drv({"get", c}), drv({"list"})});
    EXPECT_EQ(0, code(r[0]));
    EXPECT_EQ(0, code(r[1]));
    Json::Value list = ok(r[5]);
    ASSERT_EQ(3u, list.size());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ok(r[2 + i]), list[i]) << i;
    EXPECT_EQ(4, list[2]["plan_status"].asInt());
    EXPECT_EQ("tok-a", list[0]["token"].asString());

    // Other processes change, delete and add records between two lists.
    r = run({drv({"update", b, "130", R"({"src_path":"/volume1/b2","additional":{"k":1}})"}),
             drv({"update", c, "64", R"({"plan_status":1})"}), drv({"delete", a}),
             drv({"create", "/volume1/d", "/volume2/d", "node-d"}), drv({"list"}), drv({"get", b}),
             drv({"get", c})});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, code(r[i])) << i;
    const std::string d = ok(r[3])["replica_id"].asString();
    list = ok(r[4]);
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(b, list[0]["replica_id"].asString());
    EXPECT_EQ("/volume1/b2", list[0]["src_path"].asString());
    EXPECT_EQ(parseJson(R"({"k":1})"), list[0]["additional"]);
    EXPECT_EQ(1, list[1]["plan_status"].asInt());
    EXPECT_EQ(d, list[2]["replica_id"].asString());
    EXPECT_EQ(ok(r[5]), list[0]);
    EXPECT_EQ(ok(r[6]), list[1]);
}

TEST_F(ReplicaStore, CacheNeverServesARecordOlderThanItsRow) {
    auto r = run({drv({"create", "/volume1/a", "/volume2/a", "n"}),
                  drv({"create", "/volume1/b", "/volume2/b", "n"}),
                  drv({"create", "/volume1/c", "/volume2/c", "n"})});
    const std::string a = ok(r[0])["replica_id"].asString();
    const std::string b = ok(r[1])["replica_id"].asString();
    const std::string c = ok(r[2])["replica_id"].asString();
    // Three processes change their own record and read it back at once,
    // while each one's reads refresh the dump that the others use.
    r = run({drv({"churn", a, "60"}) + " > /tmp/a & " + drv({"churn", b, "60"}) + " > /tmp/b & " +
                 drv({"churn", c, "60"}) + " > /tmp/c; wait; cat /tmp/a",
             "cat /tmp/b", "cat /tmp/c", drv({"get", a}), drv({"cache-read", b})});
    EXPECT_EQ(0, code(r[0])) << JsonExt::toString(r[0]);
    EXPECT_EQ(0, code(r[1])) << JsonExt::toString(r[1]);
    EXPECT_EQ(0, code(r[2])) << JsonExt::toString(r[2]);
    EXPECT_EQ("/volume1/churn-60", ok(r[3])["src_path"].asString());
    EXPECT_EQ("/volume1/churn-60", ok(r[4])["src_path"].asString());
}

TEST_F(ReplicaStore, UpdaterInsertsCompleteRecordsAndSetsPlanStatus) {
    const std::string id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    auto r = run({drv({"updater", "r-7", "/volume1/s", "/volume2/d", "node", "ignored-token", "7",
                       R"({"share":"s"})"}),
                  drv({"db-get", "r-7"}),
                  drv({"updater", "r-7", "/volume1/s", "/volume2/d", "node", "", "7"}),
                  drv({"updater", "r-8", "/volume1/s", "/volume2/d", "node", "", "0"}),
                  drv({"db-has", "r-8"}),
                  // the plan status goes to the plan-info file only
                  drv({"updater", id, "/volume1/s", "/volume2/d", "node", "", "2"}), planInfo(id),
                  drv({"db-get", id}), drv({"updater-status", id, "1"}), planInfo(id),
                  drv({"db-get", id}),
                  drv({"updater-status", "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "1"}),
                  drv({"updater-status", id, "3"})});
    EXPECT_EQ(0, code(r[0]));
    const Json::Value row = ok(r[1]);
    EXPECT_EQ("", row["token"].asString());
    EXPECT_EQ(Json::Value(1), row["plan_status"]);
    EXPECT_EQ(Json::Value(7), row["direction"]);
    EXPECT_EQ(parseJson(R"({"share":"s"})"), row["additional"]);
    EXPECT_EQ(1, code(r[2]));
    EXPECT_EQ(1, code(r[3]));
    EXPECT_EQ(0, code(r[4]));
    EXPECT_EQ(0, code(r[5]));
    EXPECT_TRUE(r[6].isNull());
    EXPECT_EQ(0, code(r[8]));
    EXPECT_EQ("1", r[9]["plan_status"].asString());
    EXPECT_EQ(ok(r[7]), ok(r[10]));
    EXPECT_EQ(1, code(r[11]));
    EXPECT_EQ(1, code(r[12]));
    const std::string log = unit_.syslog();
    EXPECT_NE(std::string::npos, log.find("Already has replica : r-7"));
    EXPECT_NE(std::string::npos, log.find("config is not valid. replicaID: r-8 "));
}

TEST_F(ReplicaStore, SizeEstimateTasks) {
    const std::string id = ok(one({"size-create"})).asString();
    ASSERT_EQ(36u, id.size());
    const std::string injected = "1'); DROP TABLE size_calculate; --";
    auto r = run({drv({"size-get", id}), drv({"size-list"}), drv({"size-update", id, "pid", "-1"}),
                  drv({"size-update", id, "size", "18446744073709551615"}),
                  drv({"size-update", id, "errcode", "1047"}),
                  drv({"size-update", id, "process", "true"}), drv({"size-update", id, "time", ""}),
                  drv({"size-get", id}), drv({"size-list"}),
                  // only the task columns can be set; a value is data, never SQL
                  drv({"size-set", id, "id", "other"}),
                  drv({"size-set", id, "pid = 1; DROP TABLE size_calculate; --", "x"}),
                  drv({"size-set", id, "pid", injected}), drv({"size-list"}),
                  drv({"size-get", "no-such-task"}), drv({"size-delete", id}), drv({"size-list"}),
                  // times are local time in the table's format
                  "date -d '2019-03-07 14:05:09' +%s", drv({"time-parse", "2019.03.07-14.05.09"}),
                  drv({"time-parse", "2019-03-07"}), drv({"time-now"})});
    EXPECT_EQ(parseJson(R"({"total":0,"in_process":false,"errcode":0})"), ok(r[0]));
    Json::Value list = ok(r[1]);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("", list[0]["pid"].asString());
    EXPECT_EQ("0", list[0]["total_size"].asString());
    EXPECT_EQ(19u, list[0]["time"].asString().size());
    for (int i = 2; i <= 6; ++i) EXPECT_EQ(0, code(r[i])) << i;
    EXPECT_EQ(parseJson(R"({"total":18446744073709551615,"in_process":true,"errcode":1047})"),
              ok(r[7]));
    list = ok(r[8]);
    EXPECT_EQ("4294967295", list[0]["pid"].asString());
    EXPECT_EQ("18446744073709551615", list[0]["total_size"].asString());
    EXPECT_EQ(1047, list[0]["errcode"].asInt());
    EXPECT_EQ(1, code(r[9]));
    EXPECT_EQ(1, code(r[10]));
    EXPECT_EQ(0, code(r[11]));
    EXPECT_EQ(injected, ok(r[12])[0]["pid"].asString());
    EXPECT_EQ(1, code(r[13]));
    EXPECT_EQ(0, code(r[14]));
    EXPECT_EQ(parseJson("[]"), ok(r[15]));
    EXPECT_EQ(r[16].asInt64(), ok(r[17]).asInt64());
    EXPECT_EQ(1, code(r[18]));
    const std::string now = ok(r[19]).asString();
    ASSERT_EQ(19u, now.size());
    EXPECT_EQ('.', now[4]);
    EXPECT_EQ('-', now[10]);
    EXPECT_EQ('.', now[13]);
    const std::string log = unit_.syslog();
    EXPECT_NE(std::string::npos, log.find("Failed to Update colume [id] with id [" + id + "]"));
    EXPECT_NE(std::string::npos,
              log.find("Failed to convert cstring time [2019-03-07] to strcut tm"));
}

// The configuration cache holds a dump of the whole table. Rows changed
// behind its back (straight in the database) show only once the dump is
// refreshed: a read of an id in the dump is answered from it, while a miss,
// a dropped id or a dump a day old refreshes the whole dump from the table.
TEST_F(ReplicaStore, CacheAnswersFromItsDumpAndRefreshesTheWholeDumpOnAMissOrWhenOld) {
    auto r = run({drv({"create", "/volume1/a", "/volume2/a", "n"}),
                  drv({"create", "/volume1/b", "/volume2/b", "n"})});
    const std::string a = ok(r[0])["replica_id"].asString();
    const std::string b = ok(r[1])["replica_id"].asString();
    auto srcPath = [](const Json::Value &answer) { return ok(answer)["src_path"].asString(); };
    auto rowChange = [](const std::string &id, const std::string &path) {
        return drv({"db-update", id, "2", R"({"src_path":")" + path + R"("})"});
    };
    const std::string c = "3c3c3c3c-3c3c-4c3c-8c3c-3c3c3c3c3c3c";

    // After these two reads the dump holds both ids.
    r = run({drv({"cache-read", a}), drv({"cache-read", b}), rowChange(a, "/volume1/a2"),
             rowChange(b, "/volume1/b2"), drv({"cache-read", a}), drv({"cache-read", b}),
             drv({"cache-drop", a}), cacheHas(a), cacheHas(b), drv({"cache-read", b}),
             drv({"cache-read", a}), drv({"cache-read", b})});
    EXPECT_EQ("/volume1/a", srcPath(r[0]));
    EXPECT_EQ("/volume1/b", srcPath(r[1]));
    // Answered from the dump, without a query.
    EXPECT_EQ("/volume1/a", srcPath(r[4]));
    EXPECT_EQ("/volume1/b", srcPath(r[5]));
    // A drop takes only its own id out of the dump.
    EXPECT_EQ(0, code(r[6]));
    EXPECT_EQ(false, r[7].asBool());
    EXPECT_EQ(true, r[8].asBool());
    EXPECT_EQ("/volume1/b", srcPath(r[9]));
    // The miss of a refreshed the whole dump: b's row shows too.
    EXPECT_EQ("/volume1/a2", srcPath(r[10]));
    EXPECT_EQ("/volume1/b2", srcPath(r[11]));

    // An id without a row reads null and finds its row as soon as it stands.
    r = run({drv({"cache-read", c}),
             drv({"db-put", c,
                  R"({"replica_id":")" + c +
                      R"(","src_path":"/volume1/c","dst_path":"/volume2/c","dstnodeid":"n",)"
                      R"("direction":2,"plan_status":1,"token":"","additional":{}})"}),
             drv({"cache-read", c})});
    EXPECT_TRUE(ok(r[0]).isNull()) << JsonExt::toString(r[0]);
    EXPECT_EQ(0, code(r[1]));
    EXPECT_EQ("/volume1/c", srcPath(r[2]));

    // A dump a day old is refreshed although it holds the id.
    r = run({rowChange(a, "/volume1/a3"), drv({"cache-read", a}),
             "python3 - " + kCacheFile + R"( <<'EOS'
import json, sys, time
entry = json.load(open(sys.argv[1]))
entry['time'] = int(time.time()) - 86400 - 60
json.dump(entry, open(sys.argv[1], 'w'))
print('true')
EOS)",
             drv({"cache-read", a})});
    EXPECT_EQ("/volume1/a2", srcPath(r[1]));
    EXPECT_EQ(true, r[2].asBool());
    EXPECT_EQ("/volume1/a3", srcPath(r[3]));

    // Dropping the last id of the dump leaves no cached data; the next read
    // of a gone row reads null.
    r = run({drv({"db-delete", a}), drv({"db-delete", b}), drv({"db-delete", c}),
             drv({"cache-drop", b}), drv({"cache-drop", c}), drv({"cache-drop", a}),
             "test -s " + kCacheFile + " && grep -q '\"data\"' " + kCacheFile +
                 " && echo true || echo false",
             drv({"cache-read", a})});
    EXPECT_EQ(false, r[6].asBool());
    EXPECT_TRUE(ok(r[7]).isNull()) << JsonExt::toString(r[7]);
}
