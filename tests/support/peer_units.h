// Two units joined by veth, each serving its web API host, with an
// administrator account on the second and a credential for it stored on the
// first: the first unit's node library reaches the second by node id (and,
// after joinBack, the second the first). The node library's driver
// (tests/node) makes the credentials.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/test_unit.h"

namespace TidewellTest {

class PeerUnits {
public:
    static constexpr const char *kAddrA = "10.77.0.1";
    static constexpr const char *kAddrB = "10.77.0.2";

    PeerUnits(const std::string &tag, const std::vector<std::string> &volumesA = {},
              const std::vector<std::string> &volumesB = {});

    // Makes, joins and prepares both units; false (with the reason in why)
    // when any step fails.
    bool setUp(std::string &why);

    Unit &a() { return *a_; }
    Unit &b() { return *b_; }
    const std::string &nodeA() const { return nodeA_; }
    const std::string &nodeB() const { return nodeB_; }
    // The credential on A for B.
    const std::string &credB() const { return credB_; }

    // Lets B reach A's host too (for the side that sends after a switch): an
    // administrator account on A and B's credential for it. False (with the
    // reason in why) when a step fails.
    bool joinBack(std::string &why);
    // The credential on B for A, once joinBack succeeded.
    const std::string &credA() const { return credA_; }

    static bool startHost(const Unit &unit);
    // Stops the unit's host and waits until it is gone; a host still there
    // after a minute fails the test.
    static void stopHost(const Unit &unit);
    // The node id of a unit, as its node library gives it.
    static std::string nodeIdOf(const Unit &unit);

private:
    std::unique_ptr<Unit> a_, b_;
    std::string nodeA_, nodeB_, credB_, credA_;
};

}  // namespace TidewellTest
