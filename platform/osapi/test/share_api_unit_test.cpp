// KEST.Core.Share and KEST.Core.Share.Snapshot between two units joined by
// veth: the first unit calls the second's web API host over HTTPS, as a
// sending unit's replica code does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "json_ext.h"
#include "support/test_unit.h"

namespace {

using TidewellTest::RunResult;
using TidewellTest::shellQuote;
using TidewellTest::Unit;

const std::string kTarget = "/var/packages/Tidewell/target";
const std::string kAddrA = "10.77.0.1", kAddrB = "10.77.0.2";
const std::string kSnapDir = "/volume1/@sharesnap/data/";
const std::string kS1 = "GMT+00-2026.01.01-00.00.01", kS2 = "GMT+00-2026.01.01-00.00.02",
                  kS3 = "GMT+00-2026.01.01-00.00.03";

// Each test gets two fresh units, with an administrator account and a running web API host on b.
// Unit a plays the caller: it holds b's certificate and reaches b over the joined link.
class ShareAPIBetweenUnits : public ::testing::Test {
protected:
    void SetUp() override {
        a_.reset(new Unit("osapi-share-a"));
        b_.reset(new Unit("osapi-share-b"));
        ASSERT_TRUE(a_->ok() && b_->ok());
        ASSERT_TRUE(Unit::join(*a_, *b_, kAddrA, kAddrB));
        password_ = "pw-" + std::to_string(getpid()) + "-share";
        // The password goes in through standard input, and the host starts only if the account was
        // added.
        ASSERT_EQ(b_->sh("printf '%s\\n' " + shellQuote(password_) + " | " + kTarget +
                         "/sbin/webapi-account add admin1 --admin && " + kTarget +
                         "/sbin/webapi-host --daemon")
                      .status,
                  0);
        const std::string cert = b_->sh("cat /usr/kest/etc/webapi/cert.pem").out;
        ASSERT_FALSE(cert.empty());
        ASSERT_EQ(a_->sh("printf '%s' " + shellQuote(cert) + " > /tmp/peer-cert.pem").status, 0);
        // Both units open this path, a to write the stream and b to read it; the process id keeps
        // parallel runs apart.
        stream_ = std::string(TIDEWELL_BUILD_DIR) + "/osapi-share-" + std::to_string(getpid());
    }
    void TearDown() override { unlink(stream_.c_str()); }

    // Sends the share snapshot snap of unit a into unit b's share "data".
    void sendToB(const std::string &snap) {
        // Sending the snapshot as a btrfs stream, not taking a new one on b, is what ties b's copy
        // to a's original. The copy arrives under the same name.
        ASSERT_EQ(a_->sh("/usr/bin/btrfs -q send -f " + stream_ + " " + kSnapDir + snap).status, 0);
        ASSERT_EQ(b_->sh("mkdir -p " + kSnapDir + " && /usr/bin/btrfs -q receive -f " + stream_ +
                         " " + kSnapDir)
                      .status,
                  0);
    }

    // Calls unit b's host from unit a; the answer's JSON body.
    Json::Value call(const std::string &api, int version, const std::string &method,
                     const Json::Value &params) {
        const std::string host = b_->name() + ":8443";
        std::vector<std::string> argv = {WEBAPI_TEST_CLIENT, "https://" + host,
                                         "/tmp/peer-cert.pem", host + ":" + kAddrB};
        // The first call logs in and later ones reuse the session id. A failed login leaves it
        // empty, so the next call tries again.
        if (sid_.empty()) {
            std::vector<std::string> login = argv;
            login.insert(login.end(), {"login", "admin1", password_});
            Json::Value answer = parse(a_->exec(login));
            sid_ = answer["data"]["sid"].isString() ? answer["data"]["sid"].asString() : "";
            // An ASSERT would not compile here, as it needs a function that returns void; the same
            // holds for the other helpers that return a value.
            EXPECT_FALSE(sid_.empty()) << answer;
        }
        Json::Value body;
        body["api"] = api;
        body["version"] = version;
        body["method"] = method;
        body["params"] = params;
        argv.insert(argv.end(), {"call", sid_, JsonExt::toString(body)});
        return parse(a_->exec(argv));
    }

    // The client prints one word, a space and then the JSON body, so the text is cut at the first
    // space only; spaces inside the body survive. Unreadable output fails the test.
    static Json::Value parse(const RunResult &r) {
        Json::Value body;
        EXPECT_EQ(r.status, 0) << r.out;
        const size_t space = r.out.find(' ');
        EXPECT_TRUE(space != std::string::npos &&
                    JsonExt::fromString(r.out.substr(space + 1), body))
            << r.out;
        return body;
    }

    // The snapshots of a's share "data" as {"time", "ruuid"} objects.
    Json::Value snapshotsOfA() {
        // Turns each stored "name" into "time", the member the list method expects in "common",
        // and keeps the order, on which the test's use of the first entry relies.
        Json::Value state;
        EXPECT_TRUE(JsonExt::fromString(a_->sh("kest-storage share-show data").out, state));
        Json::Value out(Json::arrayValue);
        for (const Json::Value &s : state["snapshots"]) {
            Json::Value e;
            e["time"] = s["name"];
            e["ruuid"] = s["ruuid"];
            out.append(e);
        }
        return out;
    }

    static std::vector<std::string> times(const Json::Value &answer) {
        std::vector<std::string> out;
        for (const Json::Value &s : answer["data"]["snapshots"])
            out.push_back(s["time"].asString());
        return out;
    }

    // sid_ stays empty until the first call has logged in.
    std::unique_ptr<Unit> a_, b_;
    std::string password_, sid_, stream_;
};

TEST_F(ShareAPIBetweenUnits, ListAnswersTheCommonSnapshotsAndDeleteRefusesNoShareNames) {
    // The share is created separately on each unit, so the two have the same name and content but
    // are different subvolumes.
    for (Unit *u : {a_.get(), b_.get()})
        ASSERT_EQ(
            u->sh("kest-storage share-create data volume1 && echo x > /volume1/data/f").status, 0);
    for (const std::string &snap : {kS1, kS2, kS3})
        ASSERT_EQ(a_->sh("kest-storage snap-take share data " + snap).status, 0);
    // Only the first and third snapshots travel; the second is left out so that b can take its own
    // under that name.
    sendToB(kS1);
    sendToB(kS3);
    // b holds a snapshot of the same name as a's second, but not the same one.
    ASSERT_EQ(b_->sh("kest-storage snap-take share data " + kS2 +
                     " && kest-storage snap-hide share data " + kS3)
                  .status,
              0);

    // All three of a's snapshots are offered, but just the first may come back: b's second has
    // another identity despite its name, and its third is hidden.
    const Json::Value common = snapshotsOfA();
    ASSERT_EQ(common.size(), 3u);
    Json::Value params;
    params["name"] = "data";
    params["common"] = common;
    params["OsmarVersion"] = 7400;
    for (int version : {1, 2}) {
        const Json::Value answer = call("KEST.Core.Share.Snapshot", version, "list", params);
        ASSERT_TRUE(answer["success"].asBool()) << answer;
        EXPECT_EQ(times(answer), std::vector<std::string>{kS1}) << answer;
        EXPECT_EQ(answer["data"]["snapshots"][0]["ruuid"], common[0]["ruuid"]);
    }
    // Without "common" nothing is matched against a, so b's own second snapshot is listed too,
    // while the hidden third still stays out.
    Json::Value all;
    all["name"] = "data";
    EXPECT_EQ(times(call("KEST.Core.Share.Snapshot", 2, "list", all)),
              (std::vector<std::string>{kS1, kS2}));
    Json::Value badCommon = params;
    // One "ruuid" that is a number and not a string fails the whole request; the entry is not
    // merely skipped.
    badCommon["common"][0]["ruuid"] = 7;
    EXPECT_EQ(call("KEST.Core.Share.Snapshot", 2, "list", badCommon)["error"]["code"], 101);

    Json::Value get;
    get["name"] = "data";
    const Json::Value share = call("KEST.Core.Share", 1, "get", get);
    EXPECT_EQ(share["data"]["name"], "data") << share;
    EXPECT_EQ(share["data"]["vol_path"], "/volume1");

    // Names that could lead outside the share or to the snapshot directory answer 101, as bad
    // input, whereas a well-formed name that no share has answers 402 below.
    for (const char *bad : {"../x", "@sharesnap", ".", "data/../data"}) {
        Json::Value del;
        del["name"] = bad;
        EXPECT_EQ(call("KEST.Core.Share", 1, "delete", del)["error"]["code"], 101) << bad;
    }
    Json::Value missing;
    missing["name"] = "nothing";
    EXPECT_EQ(call("KEST.Core.Share", 1, "delete", missing)["error"]["code"], 402);
    // The refused deletes must have left all three snapshots on disk, and the count includes the
    // hidden one.
    EXPECT_EQ(b_->sh("ls " + kSnapDir + " | wc -l").out, "3\n");

    EXPECT_TRUE(call("KEST.Core.Share", 1, "delete", get)["success"].asBool());
    // The shell line succeeds if either path exists, so a non-zero status proves that both the
    // share and its snapshot directory are gone.
    EXPECT_NE(b_->sh("test -e /volume1/data || test -e " + kSnapDir).status, 0);
    EXPECT_EQ(call("KEST.Core.Share", 1, "get", get)["error"]["code"], 402);
}

}  // namespace
