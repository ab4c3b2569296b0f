// The two-unit rig of the node library's tests: units A and B joined by
// veth, B's web API host serving over HTTPS with accounts "admin1" (an
// administrator), "viewer" (not one) and "guarded" (an administrator with a
// one-time code), and the driver that runs node-library operations inside a
// unit.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json_ext.h"
#include "support/test_unit.h"
#include "support/wait_for.h"
#include "totp.h"

namespace NodeTest {

using TidewellTest::RunResult;
using TidewellTest::shellQuote;
using TidewellTest::Unit;

const std::string kTarget = "/var/packages/Tidewell/target";
// A's and B's ends of the joined link. The reach tests also spell out 10.77.0 addresses in URLs,
// shell patterns and A's extra source addresses, so a change here has to be made there too.
const std::string kAddrA = "10.77.0.1", kAddrB = "10.77.0.2";

// What one send or login through the driver came to: err and errObj are the driver's own result,
// resp is the peer's answer envelope.
struct Outcome {
    int err = -1;
    Json::Value errObj;
    Json::Value resp;
    // Demands a real boolean, so a missing or null answer counts as failure.
    bool success() const { return resp["success"].isBool() && resp["success"].asBool(); }
    // Gives 0 when the answer carries no integer code.
    int peerCode() const {
        const Json::Value &c = resp["error"]["code"];
        return c.isInt() ? c.asInt() : 0;
    }
};

// The counter keeps secrets made within one second apart: process 812 at time 1700000000 gets
// Pw812x1700000000y1, then Pw812x1700000000y2.
inline std::string randomSecret() {
    static int n = 0;
    return "Pw" + std::to_string(getpid()) + "x" + std::to_string(time(nullptr)) + "y" +
           std::to_string(++n);
}

class NodePeers : public ::testing::Test {
protected:
    // The order matters: accounts are added and the descriptor copied before B's host starts. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override {
        a_.reset(new Unit("node-a"));
        b_.reset(new Unit("node-b"));
        ASSERT_TRUE(a_->ok() && b_->ok());
        ASSERT_TRUE(Unit::join(*a_, *b_, kAddrA, kAddrB));
        adminPw_ = randomSecret();
        viewerPw_ = randomSecret();
        ASSERT_EQ(addAccount("admin1", adminPw_, "--admin").status, 0);
        ASSERT_EQ(addAccount("viewer", viewerPw_, "").status, 0);
        // "guarded" shares admin1's password, so only the one-time code sets their logins apart.
        RunResult otp = addAccount("guarded", adminPw_, "--admin --otp");
        ASSERT_EQ(otp.status, 0);
        // The secret is the first line printed; without a newline, find gives npos and the whole
        // output is taken.
        otpSecret_ = otp.out.substr(0, otp.out.find('\n'));
        ASSERT_EQ(
            b_->sh("cp " + std::string(FRAME_TEST_DESCRIPTOR) + " " + kTarget + "/webapi/").status,
            0);
        ASSERT_TRUE(startHost(*b_));
        nodeB_ = trim(b_->exec({NODE_DRIVER, "node-id"}).out);
        nodeA_ = trim(a_->exec({NODE_DRIVER, "node-id"}).out);
        ASSERT_EQ(nodeB_.size(), 36u);
    }

    // Cuts newlines and spaces at the end only: for "ab \n" the last kept index is 1, giving "ab".
    // Blank input gives an empty string.
    static std::string trim(const std::string &s) {
        size_t end = s.find_last_not_of("\n ");
        return end == std::string::npos ? "" : s.substr(0, end + 1);
    }
    RunResult addAccount(const std::string &name, const std::string &pw, const std::string &opts) {
        return addAccountAt(*b_, name, pw, opts);
    }
    static RunResult addAccountAt(const Unit &u, const std::string &name, const std::string &pw,
                                  const std::string &opts) {
        // The password goes in on standard input. opts stays unquoted so that "--admin --otp"
        // splits into two arguments; name must therefore be a plain shell word.
        return u.sh("printf '%s\\n' " + shellQuote(pw) + " | " + kTarget +
                    "/sbin/webapi-account add " + name + " " + opts);
    }
    // Runs the driver in the unit and reads its one JSON line.
    static Json::Value drive(const Unit &u, const std::vector<std::string> &args,
                             const std::string &input = "") {
        std::string cmd = std::string(NODE_DRIVER);
        for (const std::string &a : args) cmd += " " + shellQuote(a);
        if (!input.empty()) cmd = "printf '%s\\n' " + shellQuote(input) + " | " + cmd;
        RunResult r = u.sh(cmd);
        Json::Value v;
        // The exit status is not looked at. Output that does not parse marks the test failed, but
        // the caller still gets a value back and runs on.
        EXPECT_TRUE(JsonExt::fromString(r.out, v)) << cmd << ": " << r.out;
        return v;
    }
    static bool startHost(const Unit &u) {
        return u.sh(kTarget + "/sbin/webapi-host --daemon").status == 0;
    }
    static void stopHost(const Unit &u) {
        EXPECT_TRUE(TidewellTest::stopDaemon(u, "/run/webapi-host.pid"));
    }
    // A credential on A for B of that account; its JSON ({"cred_id", ...}).
    Json::Value addCred(const std::string &account, const std::string &pw,
                        const std::vector<std::string> &extra = {}) {
        std::string cmd = "printf '%s\\n' " + shellQuote(pw) + " | " + NODE_DRIVER + " add-cred " +
                          kAddrB + " https 8443 " + account;
        for (const std::string &e : extra) cmd += " " + shellQuote(e);
        RunResult r = a_->sh(cmd);
        Json::Value v;
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(JsonExt::fromString(r.out, v)) << r.out;
        // Compares with the id SetUp read from B itself, which shows that the credential reached
        // the right unit.
        EXPECT_EQ(v["node_id"].asString(), nodeB_);
        return v;
    }
    Outcome parse(const RunResult &r) {
        Outcome o;
        Json::Value v;
        EXPECT_TRUE(JsonExt::fromString(r.out, v)) << r.out;
        o.errObj = v["err"];
        // -1 marks output without an integer err_code, so it cannot pass for the 0 that tests
        // expect of a good call.
        o.err = v["err"]["err_code"].isInt() ? v["err"]["err_code"].asInt() : -1;
        o.resp = v["resp"];
        return o;
    }
    Outcome send(const std::string &node, const std::string &api, int version,
                 const std::string &method, const std::string &params,
                 const std::string &timeout = "") {
        // The arguments go as a list, so the JSON in params needs no shell quoting here, unlike in
        // the sh commands.
        std::vector<std::string> argv = {NODE_DRIVER, "send", node, api, std::to_string(version),
                                         method,      params};
        if (!timeout.empty()) argv.push_back(timeout);
        return parse(a_->exec(argv));
    }
    Outcome systemInfo(const std::string &node) {
        return send(node, "KEST.Core.System", 2, "info", R"({"type":"firmware"})");
    }
    Outcome login(const std::string &account, const std::string &pw, const std::string &otp = "") {
        // An empty otp leaves just a trailing space, so the driver gets no extra argument.
        return parse(a_->sh("printf '%s\\n' " + shellQuote(pw) + " | " + NODE_DRIVER + " login " +
                            kAddrB + " https 8443 " + account + " " + otp));
    }

    // A one-time code of "guarded" that no login was given yet: B's host
    // accepts a code once. The codes of this step and the next both hold;
    // when both were given, the next step is waited for.
    std::string freshCode() {
        for (;;) {
            time_t now = time(nullptr);
            // With 30-second steps, calls at second 100 get the codes of 90-119 and 120-149. A
            // third call finds both given and polls until second 120, when now + 30 reaches the
            // step from 150.
            for (time_t t : {now, now + 30}) {
                std::string code = KEST::Totp::Code(otpSecret_, t);
                // The insert both checks and records: second is true only for a code not given
                // before.
                if (givenCodes_.insert(code).second) return code;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    std::unique_ptr<Unit> a_, b_;
    std::string adminPw_, viewerPw_, otpSecret_, nodeA_, nodeB_;
    // Starts empty for each test, as gtest builds a new fixture, and SetUp then makes a new
    // "guarded" account.
    std::set<std::string> givenCodes_;
};

}  // namespace NodeTest
