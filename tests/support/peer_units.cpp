/*
 * Brings up two joined units so that one can call the other's web API host. setUp() keeps a fixed
 * order: link, account on B, both hosts, node ids, and last the credential, which needs B's host
 * serving and nodeB_ to check the answer against. joinBack() does the same the other way and
 * relies on a setUp() that succeeded, for the hosts and nodeA_. Both stop at the first step that
 * fails.
 */
#include "support/peer_units.h"

#include <gtest/gtest.h>
#include <json_ext.h>
#include <unistd.h>

#include <ctime>

#include "support/wait_for.h"

namespace TidewellTest {

namespace {

const std::string kTarget = "/var/packages/Tidewell/target";
const std::string kNodeDriver = std::string(TIDEWELL_BUILD_DIR) + "/tests/node/kestdrnode-driver";

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The counter keeps apart secrets made within the same second, when pid and time are equal:
// process 812 at time 5000 gives Pw812x5000y1, then Pw812x5000y2.
std::string randomSecret() {
    static int n = 0;
    return "Pw" + std::to_string(getpid()) + "x" + std::to_string(time(nullptr)) + "y" +
           std::to_string(++n);
}

// Stores on from a credential for account on the unit at addr, made as the
// product makes one (a node session of that unit for this one); the answer
// must name that unit's node id.
bool addCredential(const Unit &from, const std::string &addr, const std::string &toNode,
                   const std::string &account, const std::string &pw, std::string &credId,
                   std::string &why) {
    // The password reaches the driver on its standard input, not as an argument. addr and account
    // go in unquoted, so they must be plain shell words.
    const RunResult r = from.sh("printf '%s\\n' " + shellQuote(pw) + " | " + kNodeDriver +
                                " cred-create " + addr + " https 8443 " + account);
    Json::Value answer;
    // The order matters: the output is parsed only after the command succeeded, and "cred" is
    // looked up only in an answer that parsed.
    if (r.status != 0 || !JsonExt::fromString(trim(r.out), answer) || !answer["cred"].isObject())
        return why = "credential: " + r.out, false;
    const Json::Value &cred = answer["cred"];
    if (!cred["cred_id"].isString() || cred["node_id"].asString() != toNode)
        return why = "credential: " + r.out, false;
    credId = cred["cred_id"].asString();
    return true;
}

}  // namespace

PeerUnits::PeerUnits(const std::string &tag, const std::vector<std::string> &volumesA,
                     const std::vector<std::string> &volumesB)
    : a_(new Unit(tag + "-a", volumesA)), b_(new Unit(tag + "-b", volumesB)) {}

bool PeerUnits::startHost(const Unit &unit) {
    return unit.sh(kTarget + "/sbin/webapi-host --daemon").status == 0;
}

void PeerUnits::stopHost(const Unit &unit) {
    EXPECT_TRUE(stopDaemon(unit, "/run/webapi-host.pid"));
}

std::string PeerUnits::nodeIdOf(const Unit &unit) {
    return trim(unit.exec({kNodeDriver, "node-id"}).out);
}

bool PeerUnits::setUp(std::string &why) {
    if (!a_->ok() || !b_->ok()) return why = "units not made", false;
    if (!Unit::join(*a_, *b_, kAddrA, kAddrB)) return why = "units not joined", false;
    const std::string pw = randomSecret();
    RunResult r = b_->sh("printf '%s\\n' " + shellQuote(pw) + " | " + kTarget +
                         "/sbin/webapi-account add admin1 --admin");
    if (r.status != 0) return why = "account: " + r.out, false;
    if (!startHost(*a_) || !startHost(*b_)) return why = "host not started", false;
    nodeA_ = nodeIdOf(*a_);
    nodeB_ = nodeIdOf(*b_);
    // pw must be the very password admin1 was given on B above.
    return addCredential(*a_, kAddrB, nodeB_, "admin1", pw, credB_, why);
}

bool PeerUnits::joinBack(std::string &why) {
    const std::string pw = randomSecret();
    const RunResult r = a_->sh("printf '%s\\n' " + shellQuote(pw) + " | " + kTarget +
                               "/sbin/webapi-account add admin2 --admin");
    if (r.status != 0) return why = "account: " + r.out, false;
    return addCredential(*b_, kAddrA, nodeA_, "admin2", pw, credA_, why);
}

}  // namespace TidewellTest
