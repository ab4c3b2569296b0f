// The slow case of kestdrtool, labelled "slow": stop_or_wait gives up on a
// plan that stays busy only after its 30 tries a second apart.
#include "kestdrtool_fixture.h"

namespace {

using namespace KestdrToolTest;

// Slow: the wait gives up after 30 tries a second apart.
TEST_F(KestdrTool, SlowStopOrWaitGivesUpOnAnOperationThatCannotBeStopped) {
    const std::string plan = driver("add-plan 2 projects main");
    claim(plan, kSwitchover);
    std::string out;
    EXPECT_EQ(tool({"stop_or_wait"}, &out), 1);
    EXPECT_NE(unit_->syslog().find("Waiting for plan operation stopped"), std::string::npos);
}

}  // namespace
