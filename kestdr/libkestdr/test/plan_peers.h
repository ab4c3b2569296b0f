// The fixtures of the DR plan and tool tests between two units paired both
// ways (DRPlanUnits): A and B joined, a share "projects" on A, and every call
// through the web API runner as the DR tools make it.
#pragma once

#include <gtest/gtest.h>
#include <json_ext.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dr_plan_units.h"
#include "plan_codes.h"
#include "support/held_btrfs.h"
#include "support/wait_for.h"

namespace PlanPeerTest {

using TidewellTest::PeerUnits;
using TidewellTest::RunResult;
using TidewellTest::Unit;

using namespace PlanCodes;

inline std::string on(const Unit &unit, const std::string &script) {
    const RunResult r = unit.sh("set -e\n" + script);
    EXPECT_EQ(r.status, 0) << unit.name() << ": " << script << "\n" << r.out;
    return r.out;
}

inline std::string quoted(const std::string &text) { return TidewellTest::ShellQuoted(text); }

const std::string kBin = "/var/packages/Tidewell/target/bin/";
const std::string kNodeDriver = std::string(TIDEWELL_BUILD_DIR) + "/tests/node/kestdrnode-driver";

// One of the package's tools run in the unit with its words.
inline RunResult tool(const Unit &unit, const std::string &name,
                      const std::vector<std::string> &words) {
    std::vector<std::string> argv = {kBin + name};
    argv.insert(argv.end(), words.begin(), words.end());
    return unit.exec(argv);
}

// The JSON of a tool's output between a start text and an end text (null
// when either is missing or the text between is no JSON).
inline Json::Value jsonBetween(const std::string &out, const std::string &start,
                               const std::string &end) {
    Json::Value v;
    const size_t from = out.find(start);
    const size_t to = out.rfind(end);
    if (from != std::string::npos && to != std::string::npos && to > from)
        JsonExt::fromString(out.substr(from + start.size(), to - from - start.size()), v);
    return v;
}

// The answer kestdr printed between "resp:" and "cost time: ".
inline Json::Value answerOf(const RunResult &r) {
    return jsonBetween(r.out, "resp:\n", "cost time: ");
}

// The result kestdrchecker printed before "cost time:".
inline Json::Value checkedOf(const RunResult &r) { return jsonBetween(r.out, "", "cost time:"); }

// The error object an operation run in kestdr printed ("err [...]"), null
// after a success.
inline Json::Value operationErrOf(const RunResult &r) { return jsonBetween(r.out, "err [", "]"); }

// The response an operation run in kestdr printed after "scuuess".
inline Json::Value operationRespOf(const RunResult &r) {
    return jsonBetween(r.out, "scuuess\nresp: [", "]");
}

// One method through the unit's runner; the answer's envelope.
inline Json::Value call(const Unit &unit, const std::string &api, const std::string &method,
                        const Json::Value &params) {
    return TidewellTest::DRPlanUnits::call(unit, api, method, params);
}

inline int errorCode(const Json::Value &answer) {
    return answer["error"]["code"].isInt() ? answer["error"]["code"].asInt() : 0;
}

inline Json::Value plan_id(const std::string &id) {
    Json::Value params(Json::objectValue);
    params["plan_id"] = id;
    return params;
}

inline std::string sums(const Unit &unit, const std::string &path) {
    return on(unit, "cd " + path + " && find . -type f -print0 | sort -z | xargs -0 -r sha256sum");
}

inline Json::Value syncParam() {
    Json::Value meta(Json::objectValue);
    meta["desc"] = "By test";
    meta["locked"] = false;
    meta["app_aware"] = false;
    meta["last"] = "";
    Json::Value p(Json::objectValue);
    p["sync_data"] = true;
    p["by_schedule"] = false;
    p["manual"] = true;
    p["send_encrypted"] = false;
    p["snapshot_meta"] = meta;
    return p;
}

class PlanPeers : public ::testing::Test {
protected:
    explicit PlanPeers(const std::string &tag = "drplan",
                       const std::vector<std::string> &volumesB = {})
        : units_(tag, volumesB) {}

    void SetUp() override {
        std::string why;
        ASSERT_TRUE(units_.setUp(why)) << why;
        ASSERT_TRUE(units_.joinBack(why)) << why;
        on(a(),
           "kest-storage share-create projects volume1\n"
           "seq 1 5000 > /volume1/projects/f1\nhead -c 2M /dev/urandom > /volume1/projects/big");
    }

    Unit &a() { return units_.a(); }
    Unit &b() { return units_.b(); }

    RunResult kestdr(const Unit &unit, const std::vector<std::string> &words) {
        return tool(unit, "kestdr", words);
    }

    // A check's outcome through kestdrchecker; a plan checker's comes after
    // its "[word]:" line.
    Json::Value check(const Unit &unit, const std::string &word, const std::string &id) {
        const RunResult r = tool(unit, "kestdrchecker", {word, id});
        const std::string named = "[" + word + "]:";
        return r.out.compare(0, named.size(), named) == 0 ? jsonBetween(r.out, named, "cost time:")
                                                          : checkedOf(r);
    }

    Json::Value plan(const std::string &method, const std::string &planId,
                     Json::Value params = Json::Value(Json::objectValue), bool onB = false) {
        params["plan_id"] = planId;
        return call(onB ? b() : a(), "KEST.DR.Plan", method, params);
    }

    std::string create(int type = 2, const std::string &target = "projects",
                       const std::string &dstTarget = "projects") {
        Json::Value p(Json::objectValue);
        p["plan_id"] = "";
        p["target_type"] = type;
        p["target_id"] = target;
        p["main_site"] = units_.nodeA();
        p["dr_site"] = units_.nodeB();
        p["schedule_mode"] = 2;
        Json::Value params(Json::objectValue);
        params["plan"] = p;
        params["dst_volume"] = "/volume1";
        params["src_cred_id"] = units_.credB();
        params["dst_cred_id"] = units_.credA();
        params["dst_target_name"] = type == 2 ? dstTarget : target;
        const Json::Value v = call(a(), "KEST.DR.Plan", "create", params);
        EXPECT_EQ(v["success"], true) << v;
        return v["data"]["plan_id"].asString();
    }

    std::string startSync(const std::string &id, const Json::Value &param = syncParam()) {
        Json::Value params(Json::objectValue);
        params["param"] = param;
        const Json::Value v = plan("sync", id, params);
        EXPECT_EQ(v["success"], true) << v;
        return v["data"]["task_id"].asString();
    }

    // The task once it left "running"; a task still running after five
    // minutes fails the test.
    Json::Value waitTask(const std::string &taskId, bool onB = false) {
        return TidewellTest::DRPlanUnits::endedTask(onB ? b() : a(), taskId);
    }

    // An export file of the plan made on A in its shared folder "exports"
    // (export and import files lie inside a shared folder), and a copy of it
    // in B's shared folder "incoming"; the copy's path on B ("" when the
    // export failed), and the snapshot exported into *snapshot when given.
    std::string exportForB(const std::string &id, const std::string &name,
                           std::string *snapshot = nullptr) {
        const std::string made = "/volume1/exports/" + name;
        on(a(),
           "kest-storage share-show exports >/dev/null 2>&1 || "
           "kest-storage share-create exports volume1");
        Json::Value params(Json::objectValue);
        params["path"] = made;
        const Json::Value started = plan("export", id, params);
        EXPECT_EQ(started["success"], true) << started;
        const Json::Value done = waitTask(started["data"]["task_id"].asString());
        EXPECT_EQ(done["state"], "done") << done;
        if (done["state"] != "done") return "";
        if (snapshot != nullptr) *snapshot = done["result"]["snapshots"][0].asString();
        const std::string passed =
            std::string(TIDEWELL_BUILD_DIR) + "/kestdr-" + name + "-" + std::to_string(getpid());
        on(a(), "cp " + made + " " + quoted(passed) + " && chmod 644 " + quoted(passed));
        on(b(),
           "kest-storage share-show incoming >/dev/null 2>&1 || "
           "kest-storage share-create incoming volume1\n"
           "mv " +
               quoted(passed) + " /volume1/incoming/" + name);
        return "/volume1/incoming/" + name;
    }

    Json::Value opInfo(const std::string &id) { return opInfoOn(false, id); }
    Json::Value opInfoOn(bool onB, const std::string &id) {
        Json::Value params(Json::objectValue);
        params["additional"].append("op_info");
        return plan("get", id, params, onB)["data"]["additional"]["op_info"];
    }

    // Waits until the plan's operation status on A (or B) is `status`.
    testing::AssertionResult untilOpStatus(bool onB, const std::string &id, int status) {
        return TidewellTest::waitFor("the plan's operation status on " +
                                         std::string(onB ? "B" : "A") + " to be " +
                                         std::to_string(status),
                                     std::chrono::seconds(60), [&](std::string &seen) {
                                         const Json::Value info = opInfoOn(onB, id);
                                         seen = JsonExt::toString(info);
                                         return info["op_status"] == status;
                                     });
    }

    Json::Value startOn(bool onB, const std::string &method, const std::string &id,
                        Json::Value params = Json::Value(Json::objectValue)) {
        const Json::Value v = plan(method, id, params, onB);
        EXPECT_EQ(v["success"], true) << method << ": " << v;
        return waitTask(v["data"]["task_id"].asString(), onB);
    }

    // Whether the unit's copy of the share is writable (not registered
    // read-only by anybody).
    bool writable(const Unit &unit, const std::string &share = "projects") {
        Json::Value shown;
        const std::string out = on(unit, "kest-storage share-show " + share);
        EXPECT_TRUE(JsonExt::fromString(out, shown)) << out;
        return shown["read_only_registered"] == false;
    }

    // Both halves name mainSite as main site, each with its own role.
    void expectMainSite(const std::string &id, const std::string &mainSite) {
        for (bool onB : {false, true}) {
            const Json::Value got = plan("get", id, Json::Value(Json::objectValue), onB)["data"];
            EXPECT_EQ(got["main_site"], mainSite) << got;
            const bool isMain = (onB ? units_.nodeB() : units_.nodeA()) == mainSite;
            EXPECT_EQ(got["role"], isMain ? 1 : 2) << got;
        }
    }

    // A sync started on A with 48 MiB more to send, its stream held once
    // `mib` MiB of it went out (by `held`, which the test releases): under
    // way however long the test then acts. Its task id.
    std::string startHeldSync(const std::string &id, std::unique_ptr<TidewellTest::HeldBtrfs> &held,
                              int mib) {
        // A hold left armed would be disarmed by its end, after the new one.
        held.reset();
        on(a(), "head -c 48M /dev/urandom > /volume1/projects/large");
        held = std::make_unique<TidewellTest::HeldBtrfs>(a(), "send", mib);
        const std::string task = startSync(id);
        EXPECT_TRUE(held->awaitHeld());
        return task;
    }

    // Adds ("add") or changes ("change") the rate limit of A's link to B.
    void linkRate(const std::string &how, const std::string &rate) {
        on(a(), linkOfA() + "tc qdisc " + how + " dev \"$link\" root tbf rate " + rate +
                    " burst 64kb latency 400ms");
    }

    // A's link to B back to its full speed.
    void unlimitLink() { on(a(), linkOfA() + "tc qdisc del dev \"$link\" root"); }

    // Bytes A has sent over its link to B.
    long long sentToB() {
        return std::stoll(on(a(), linkOfA() + "cat /sys/class/net/$link/statistics/tx_bytes"));
    }

    // The link between A and B down on both ends, and up again: neither site
    // reaches the other meanwhile (a call fails at once), and what is under
    // way between them waits.
    void cutLink() {
        on(a(), linkOf(PeerUnits::kAddrB) + "ip link set dev \"$link\" down");
        on(b(), linkOf(PeerUnits::kAddrA) + "ip link set dev \"$link\" down");
    }
    void restoreLink() {
        on(b(), linkOf(PeerUnits::kAddrA) + "ip link set dev \"$link\" up");
        on(a(), linkOf(PeerUnits::kAddrB) + "ip link set dev \"$link\" up");
        for (Unit *unit : {&a(), &b()})
            on(*unit,
               linkOf(unit == &a() ? PeerUnits::kAddrB : PeerUnits::kAddrA) +
                   TidewellTest::shellWaitFor("the link to be up", 30,
                                              "ip link show dev \"$link\" | grep -q LOWER_UP",
                                              "ip link show dev \"$link\""));
    }

    // Shell words that give the bytes B's receives under way hold, and the
    // bytes of the first one's checkpoint.
    static std::string receivingOnB() {
        return "$(du -sb /volume1/@sharesnap_receiving 2>/dev/null | cut -f1)";
    }
    static std::string checkpointOnB() {
        return "$(du -sb /volume1/@sharesnap_receiving/*/backup_snap 2>/dev/null | cut -f1 | "
               "head -1)";
    }
    // A test of the shell that `bytes` (words as above) is at least `least`
    // (a number or an arithmetic expansion).
    static std::string atLeast(const std::string &bytes, const std::string &least) {
        return "{ n=" + bytes + "; [ \"${n:-0}\" -ge " + least + " ]; }";
    }
    // Waits until B's receive under way shows what `condition` tests (after
    // the shell lines of `prelude`); three minutes at most.
    void untilBReceived(const std::string &what, const std::string &condition,
                        const std::string &prelude = "") {
        on(b(), prelude + TidewellTest::shellWaitFor(
                              what, 180, condition,
                              "du -sb /volume1/@sharesnap_receiving "
                              "/volume1/@sharesnap_receiving/*/backup_snap* 2>&1"));
    }

    // A's web API host and receive daemon stopped: A cannot be reached.
    void stopA() {
        PeerUnits::stopHost(a());
        EXPECT_TRUE(TidewellTest::stopDaemon(a(), "/run/kestbtrfsreplicad.pid"));
    }

    // A method or check that needs the other site, asked again while the
    // asking unit's node library still holds that site for unreachable after
    // it was down.
    Json::Value untilReached(const std::function<Json::Value()> &ask) {
        Json::Value v;
        EXPECT_TRUE(TidewellTest::waitFor(
            "an answer other than the other site unreachable", std::chrono::seconds(90),
            [&](std::string &seen) {
                v = ask();
                seen = JsonExt::toString(v);
                const Json::Value &code = v["error"]["code"].isInt() ? v["error"]["code"]
                                          : v["error"]["err_code"].isInt()
                                              ? v["error"]["err_code"]
                                              : v["result"]["err_code"];
                return !code.isInt() || code.asInt() != kPeerUnreachable;
            },
            std::chrono::milliseconds(500)));
        return v;
    }

    // A call that `from` sends to the unit of node id `to` over its
    // credential and the other unit's host; the answer's envelope.
    Json::Value fromPeer(const Unit &from, const std::string &to, const std::string &api,
                         const std::string &method, const Json::Value &params) {
        const std::string out = on(from, kNodeDriver + " send " + to + " " + api + " 1 " + method +
                                             " " + quoted(JsonExt::toString(params)));
        Json::Value v;
        EXPECT_TRUE(JsonExt::fromString(out, v)) << out;
        return v["resp"];
    }

    TidewellTest::DRPlanUnits units_;

private:
    // Sets $link to the unit's link to the other unit's address, for the
    // shell lines that follow.
    static std::string linkOf(const char *other) {
        return std::string("link=$(ip -o -4 addr show to ") + other +
               "/24 | awk '{print $2; exit}')\n";
    }
    static std::string linkOfA() { return linkOf(PeerUnits::kAddrB); }
};

}  // namespace PlanPeerTest

// The lighter fixture of the DR tool tests: a plan created and synced in one
// step.
namespace DRPlanTest {

using TidewellTest::PeerUnits;
using TidewellTest::RunResult;
using TidewellTest::Unit;

const std::string kBin = "/var/packages/Tidewell/target/bin/";

inline std::string quoted(const std::string &text) { return TidewellTest::ShellQuoted(text); }

// One method through the unit's runner; the answer's envelope.
inline Json::Value call(const Unit &unit, const std::string &api, const std::string &method,
                        const Json::Value &params) {
    return TidewellTest::DRPlanUnits::call(unit, api, method, params);
}

class PlanPeersTest : public ::testing::Test {
protected:
    explicit PlanPeersTest(const std::string &tag) : units_(tag) {}

    void SetUp() override {
        std::string why;
        ASSERT_TRUE(units_.setUpPaired(why)) << why;
    }

    Unit &a() { return units_.a(); }
    Unit &b() { return units_.b(); }

    Json::Value planCall(const Unit &unit, const std::string &api, const std::string &method,
                         const std::string &planId, Json::Value params = Json::objectValue) {
        return TidewellTest::DRPlanUnits::planCall(unit, api, method, planId, params);
    }

    // A share plan of "projects" from A to B, synced once; its id.
    std::string createAndSync() {
        std::string why;
        const std::string id = units_.createAndSync(why);
        EXPECT_FALSE(id.empty()) << why;
        return id;
    }

    // A manual sync started on A; its task id.
    std::string startSync(const std::string &id) {
        const std::string task = units_.startSync(id);
        EXPECT_FALSE(task.empty()) << "sync of " << id << " refused";
        return task;
    }

    std::string waitTask(const std::string &taskId) { return units_.waitTask(taskId); }
    std::string waitTask(const Unit &unit, const std::string &taskId) {
        return TidewellTest::DRPlanUnits::waitTask(unit, taskId);
    }

    TidewellTest::DRPlanUnits units_;
};

}  // namespace DRPlanTest
