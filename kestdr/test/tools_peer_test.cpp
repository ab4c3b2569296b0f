// The DR checker, topology and connection test tools on a share plan synced
// from A to B between two units paired both ways, and the credential relay
// they use: checks printed as they answer, the topology of both units and
// its link, following a switchover after a refresh, both directions of the
// plan's connection and how each fails.
#include <gtest/gtest.h>
#include <json_ext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plan_peers.h"

namespace {

using DRPlanTest::call;
using DRPlanTest::kBin;
using DRPlanTest::PeerUnits;
using DRPlanTest::quoted;
using DRPlanTest::RunResult;
using DRPlanTest::Unit;

const std::string kNodeDriver = std::string(TIDEWELL_BUILD_DIR) + "/tests/node/kestdrnode-driver";

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A tool's standard output and exit status; words are quoted for the shell.
RunResult tool(const Unit &unit, const std::string &name, const std::vector<std::string> &words,
               bool withErrors = false) {
    std::string script = kBin + name;
    for (const std::string &w : words) script += " " + quoted(w);
    return unit.sh(script + (withErrors ? " 2>&1" : " 2>/dev/null"));
}

// The JSON the tool printed from its first "{" to its last "}".
Json::Value printedJson(const std::string &out) {
    Json::Value v;
    const size_t from = out.find('{');
    const size_t to = out.rfind('}');
    if (from == std::string::npos || to == std::string::npos) return v;
    EXPECT_TRUE(JsonExt::fromString(out.substr(from, to - from + 1), v)) << out;
    return v;
}

class DRToolPeers : public DRPlanTest::PlanPeersTest {
protected:
    DRToolPeers() : PlanPeersTest("drtools") {}

    // The relay of A asked to send the inner request on with a credential.
    Json::Value relay(const Json::Value &credId, const Json::Value &inner) {
        Json::Value params(Json::objectValue);
        params["cred_id"] = credId;
        params["webapi"] = inner;
        return call(a(), "KEST.DR.Node.Credential", "relay", params);
    }

    // The plan's topology as the unit stored it.
    Json::Value query(const Unit &unit, const std::string &id) {
        const RunResult r = tool(unit, "kestdrtopology", {"query", id});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "compact: " << r.out;
        return printedJson(r.out);
    }

    // Both units and their roles as the topology lists them, and its one link.
    void expectTopology(const Json::Value &t, const std::string &id, const std::string &main,
                        const std::string &dr) {
        ASSERT_EQ(t["sites"].size(), 2u) << t;
        ASSERT_EQ(t["plans"].size(), 2u) << t;
        ASSERT_EQ(t["links"].size(), 1u) << t;
        for (const Json::Value &site : t["sites"]) {
            EXPECT_TRUE(site["node_id"] == main || site["node_id"] == dr) << t;
            EXPECT_FALSE(site["name"].asString().empty()) << "the host name of each: " << t;
        }
        for (const Json::Value &plan : t["plans"]) {
            EXPECT_EQ(plan["plan_id"], id);
            EXPECT_EQ(plan["role"], plan["site_id"] == main ? 1 : 2) << t;
        }
        EXPECT_EQ(t["links"][0]["from_site"], main) << t;
        EXPECT_EQ(t["links"][0]["to_site"], dr) << t;
        EXPECT_EQ(t["links"][0]["plan_id"], id) << t;
    }
};

TEST_F(DRToolPeers, ToolsOnASyncedPlan) {
    const std::string id = createAndSync();
    ASSERT_FALSE(id.empty());

    // Checks: styled results, the cached road's lines, the plan checker's name.
    RunResult r = tool(a(), "kestdrchecker", {"healthy", id});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "{\n\t\"data\" : \n\t{")) << "styled: " << r.out;
    EXPECT_EQ(printedJson(r.out)["success"], true) << r.out;
    EXPECT_TRUE(contains(r.out, "}\ncost time:")) << r.out;
    r = tool(a(), "kestdrchecker", {"healthy", id, "true"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("enable cached checker :healthy\n"
                          "check conn is update required ...\n"
                          "check local site is update required ...\n"
                          "check remote site is update required ...\n"
                          "cache update done\n{",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(printedJson(r.out)["success"], true) << r.out;
    r = tool(a(), "kestdrchecker", {"healthy", id, "yes"});
    EXPECT_EQ(r.out.rfind("{", 0), 0u) << "no cache: " << r.out;
    EXPECT_EQ(printedJson(r.out)["success"], true) << r.out;
    r = tool(a(), "kestdrchecker", {"can_edit", id});
    EXPECT_EQ(r.out.rfind("[can_edit]:\n{", 0), 0u) << r.out;
    EXPECT_EQ(printedJson(r.out)["success"], true) << r.out;
    r = tool(b(), "kestdrchecker", {"main_site_role", id});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(printedJson(r.out)["success"], false) << r.out;
    r = tool(a(), "kestdrchecker", {"test existed", id});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(printedJson(r.out)["success"], false) << "no test failover yet: " << r.out;

    // Topology: nothing until a refresh; then both units and the link A to B.
    r = tool(a(), "kestdrtopology", {"get", id});
    EXPECT_EQ(r.out.rfind("Bad resp data [{", 0), 0u) << r.out;
    r = tool(a(), "kestdrtopology", {"refresh"});
    EXPECT_EQ(r.status, 0) << r.out;
    expectTopology(query(a(), id), id, units_.nodeA(), units_.nodeB());
    r = tool(a(), "kestdrtopology", {"get", id});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "{\n\t\"links\" : \n\t[")) << "styled: " << r.out;
    EXPECT_EQ(printedJson(r.out), query(a(), id));
    r = tool(a(), "kestdrtopology", {"get", "0b0c0d0e-1111-2222-3333-444455556666"});
    EXPECT_EQ(r.out.rfind("Bad resp", 0), 0u) << r.out;
    // The one-plan form on B: B's own row and A's answer.
    EXPECT_EQ(tool(b(), "kestdrtopology", {"r", id}).status, 0);
    expectTopology(query(b(), id), id, units_.nodeA(), units_.nodeB());

    // Both directions of the connection.
    r = tool(a(), "kestdrtestconn", {"test_conn", id});
    EXPECT_EQ(r.out, "local to remote: 1/ remote to local: 1\n");
    EXPECT_EQ(r.status, 0);

    // The relay sends the privilege test on and answers what the peer
    // answered; nothing else goes through it.
    Json::Value test = Json::objectValue;
    test["api"] = "KEST.DR.Node";
    test["version"] = 1;
    test["method"] = "test_privilege";
    test["params"]["marker"] = "relay-marker-5e1f";
    Json::Value answer = relay(units_.credB(), test);
    EXPECT_EQ(answer["success"], true) << answer;
    EXPECT_EQ(answer, call(b(), "KEST.DR.Node", "test_privilege", test["params"]))
        << "as B answers it";
    EXPECT_EQ(relay("0b0c0d0e-0000-0000-0000-000000000000", test)["error"]["code"], 516)
        << "no such credential stored";
    Json::Value info = Json::objectValue;
    info["api"] = "KEST.DR.Node";
    info["version"] = 1;
    info["method"] = "info";
    info["params"]["additional"].append("relay-marker-5e1f");
    EXPECT_EQ(relay(units_.credB(), info)["error"]["code"], 102) << "not carried";
    const std::string logs = a().syslog() + b().syslog();
    ASSERT_FALSE(logs.empty()) << "the units' logs are read";
    EXPECT_FALSE(contains(logs, "relay-marker-5e1f")) << "nothing of the parameters is logged";

    // B, as a hostile peer, asks A's host to relay over A's credential for B:
    // a session, a credential or a plan operation is refused, and B's
    // sessions stay as they were.
    const std::string sessionsOfB = b().sh(kNodeDriver + " sessions").out;
    const auto inner = [](const char *api, int version, const char *method,
                          const Json::Value &params) {
        Json::Value request(Json::objectValue);
        request["api"] = api;
        request["version"] = version;
        request["method"] = method;
        request["params"] = params;
        return request;
    };
    Json::Value nodeParams(Json::objectValue);
    nodeParams["node_id"] = units_.nodeA();
    Json::Value credParams(Json::objectValue);
    credParams["auth"] = "cred_id";
    credParams["cred_id"] = units_.credA();
    for (const Json::Value &request :
         {inner("KEST.DR.Node.Session", 2, "create", nodeParams),
          inner("KEST.DR.Node.Session", 1, "temp_create", nodeParams),
          inner("KEST.DR.Node.Credential", 1, "create", credParams),
          inner("KEST.DR.Plan", 1, "list", Json::Value(Json::objectValue))}) {
        Json::Value params(Json::objectValue);
        params["cred_id"] = units_.credB();
        params["webapi"] = request;
        const RunResult sent =
            b().sh(kNodeDriver + " send " + units_.nodeA() + " KEST.DR.Node.Credential 1 relay " +
                   quoted(JsonExt::toString(params)));
        Json::Value out;
        ASSERT_TRUE(JsonExt::fromString(sent.out, out)) << sent.out;
        EXPECT_EQ(out["resp"]["error"]["code"], 102) << request << ": " << out;
    }
    EXPECT_EQ(b().sh(kNodeDriver + " sessions").out, sessionsOfB);

    // Any wrong type in the relayed request is the bad-request error.
    struct Bad {
        const char *what;
        Json::Value credId;
        Json::Value inner;
    };
    auto with = [&](const char *member, const Json::Value &value) {
        Json::Value v = info;
        v[member] = value;
        return v;
    };
    Json::Value nested = info;
    nested["api"] = "KEST.DR.Node.Credential";
    nested["method"] = "relay";
    const std::vector<Bad> bad = {
        {"no credential", Json::Value(), info},
        {"empty credential", "", info},
        {"credential a number", 5, info},
        {"request a string", units_.credB(), Json::Value("KEST.DR.Node")},
        {"request an array", units_.credB(), Json::Value(Json::arrayValue)},
        {"api a number", units_.credB(), with("api", 1)},
        {"version a string", units_.credB(), with("version", "1")},
        {"version 0", units_.credB(), with("version", 0)},
        {"method missing", units_.credB(), with("method", Json::Value())},
        {"params an array", units_.credB(), with("params", Json::Value(Json::arrayValue))},
        {"timeout a string", units_.credB(), with("timeout", "5")},
        {"an upload of a file here", units_.credB(), with("upload_path", "/etc/shadow")},
        {"a relay inside the relay", units_.credB(), nested},
    };
    for (const Bad &c : bad) {
        answer = relay(c.credId, c.inner);
        EXPECT_EQ(answer["error"]["code"], 101) << c.what << ": " << answer;
    }

    // A switchover, then a refresh: the link runs from B to A, on both units.
    const Json::Value started = planCall(a(), "KEST.DR.Plan", "switchover", id);
    ASSERT_EQ(started["success"], true) << started;
    ASSERT_EQ(waitTask(a(), started["data"]["task_id"].asString()), "done");
    expectTopology(query(a(), id), id, units_.nodeA(), units_.nodeB());  // as stored before
    EXPECT_EQ(tool(a(), "kestdrtopology", {"refresh"}).status, 0);
    expectTopology(query(a(), id), id, units_.nodeB(), units_.nodeA());
    EXPECT_EQ(tool(b(), "kestdrtopology", {"refresh", id}).status, 0);
    expectTopology(query(b(), id), id, units_.nodeB(), units_.nodeA());

    // B's credential to A gone: A still reaches B, B no longer A.
    ASSERT_EQ(b().sh(kNodeDriver + " cred-delete " + units_.credA()).status, 0);
    r = tool(a(), "kestdrtestconn", {"test_conn", id});
    EXPECT_EQ(r.out, "local to remote: 1/ remote to local: 0\n");
    EXPECT_EQ(r.status, 1);

    // B without the plan: its plan information is an error answer.
    ASSERT_EQ(b().sh("sqlite3 /usr/kest/etc/kestdr/plan.db \"DELETE FROM plan WHERE plan_id = '" +
                     id + "'\"")
                  .status,
              0);
    r = tool(a(), "kestdrtestconn", {"test_conn", id}, true);
    EXPECT_TRUE(contains(r.out, "Bad resp to get plan info [{")) << r.out;
    EXPECT_TRUE(contains(r.out, "local to remote: 1/ remote to local: unknown\n")) << r.out;
    EXPECT_EQ(r.status, 1);

    // B's host stopped: the connection check fails with its error, exit 0.
    PeerUnits::stopHost(b());
    r = tool(a(), "kestdrchecker", {"conn_status", id});
    EXPECT_EQ(r.status, 0) << r.out;
    const Json::Value failed = printedJson(r.out);
    EXPECT_EQ(failed["success"], false) << r.out;
    EXPECT_TRUE(failed["error"]["err_code"].isInt()) << r.out;
    EXPECT_TRUE(contains(r.out, "cost time:")) << r.out;

    // Refreshed while B cannot be asked: B is listed without its name and
    // role, the link as A's row names it.
    EXPECT_EQ(tool(a(), "kestdrtopology", {"refresh"}).status, 0);
    const Json::Value t = query(a(), id);
    ASSERT_EQ(t["sites"].size(), 2u) << t;
    for (const Json::Value &site : t["sites"])
        EXPECT_EQ(site["name"].asString().empty(), site["node_id"] == units_.nodeB()) << t;
    for (const Json::Value &plan : t["plans"])
        EXPECT_EQ(plan["role"], plan["site_id"] == units_.nodeB() ? 0 : 2) << t;
    EXPECT_EQ(t["links"][0]["from_site"], units_.nodeB()) << t;
}

// The relay takes administrators only: another account's session is
// refused by the host before the method runs.
TEST_F(DRToolPeers, RelayRefusesANonAdministrator) {
    const RunResult r = a().sh(
        "set -e\n"
        "printf '%s\\n' 'Plain-pass-1234' | /var/packages/Tidewell/target/sbin/webapi-account add "
        "plain1\n"
        "sid=$(curl -sk https://127.0.0.1:8443/webapi/auth.cgi -d "
        "'{\"method\":\"login\",\"account\":\"plain1\",\"password\":\"Plain-pass-1234\"}' | "
        "sed -n 's/.*\"sid\" *: *\"\\([^\"]*\\)\".*/\\1/p')\n"
        "test -n \"$sid\"\n"
        "curl -sk https://127.0.0.1:8443/webapi/entry.cgi -H \"Authorization: Bearer $sid\" -d "
        "'{\"api\":\"KEST.DR.Node.Credential\",\"version\":1,\"method\":\"relay\",\"params\":"
        "{\"cred_id\":\"" +
        units_.credB() +
        "\",\"webapi\":{\"api\":\"KEST.DR.Node\",\"version\":1,\"method\":\"info\"}}}'\n");
    ASSERT_EQ(r.status, 0) << r.out;
    Json::Value v;
    ASSERT_TRUE(JsonExt::fromString(r.out, v)) << r.out;
    EXPECT_EQ(v["success"], false) << v;
    EXPECT_EQ(v["error"]["code"], 105) << v;
}

}  // namespace
