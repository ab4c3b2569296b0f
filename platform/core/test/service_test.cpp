// The package service of the receive daemon, with a stand-in program at the
// daemon's path inside a unit.
#include <gtest/gtest.h>

#include <string>

#include "support/test_unit.h"

namespace {

using TidewellTest::RunResult;
using TidewellTest::shellQuote;
using TidewellTest::Unit;

const std::string kProgram = std::string(TIDEWELL_PACKAGE_TARGET) + "/bin/kestbtrfsreplicad";
const std::string kHelper = SERVICE_TEST_HELPER;

// A unit whose daemon path holds the stand-in.
struct ServiceUnit {
    Unit unit{"service", {"128M"}};
    bool ready() {
        return unit.ok() &&
               unit.sh("install -D -m 0755 " + shellQuote(kHelper) + " " + shellQuote(kProgram))
                       .status == 0;
    }
    std::string run(const std::string &script) { return unit.sh(script).out; }
    int standInCount() { return std::stoi(run("pidof " + shellQuote(kProgram) + " | wc -w")); }
};

TEST(ServiceStart, ReturnsOnlyOnceThePortListensAndConcurrentStartsMakeOneDaemon) {
    ServiceUnit s;
    ASSERT_TRUE(s.ready());
    EXPECT_EQ(s.run(kHelper + " running"), "running 0\n");
    // The stand-in writes its pid file at once but listens only 700 ms later.
    std::string out = s.run("export TW_STANDIN=listen-after:700; for i in 1 2 3 4; do " + kHelper +
                            " start & done; wait");
    EXPECT_EQ(
        out,
        "start 0 listening 1\nstart 0 listening 1\nstart 0 listening 1\nstart 0 listening 1\n");
    EXPECT_EQ(s.standInCount(), 1);
    EXPECT_EQ(s.run(kHelper + " running"), "running 1\n");
    // A second start while it runs starts nothing.
    EXPECT_EQ(s.run(kHelper + " start"), "start 0 listening 1\n");
    EXPECT_EQ(s.standInCount(), 1);
}

TEST(ServiceStart, FailsSoonWhenTheProgramEndsWithoutListening) {
    ServiceUnit s;
    ASSERT_TRUE(s.ready());
    RunResult r = s.unit.sh("export TW_STANDIN=exit:1; start=$(date +%s%N); " + kHelper +
                            " start; echo $(( ($(date +%s%N) - start) / 1000000 ))");
    std::string first = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(first, "start -1 listening 0");
    EXPECT_LT(std::stol(r.out.substr(r.out.find('\n') + 1)), 5000) << "waited for nothing";
}

TEST(ServiceIsRunning, APidFileNamingAnotherProgramIsNotTheService) {
    ServiceUnit s;
    ASSERT_TRUE(s.ready());
    // The unit's init is alive, but it is not the daemon.
    ASSERT_EQ(s.unit.sh("echo 1 > /run/kestbtrfsreplicad.pid").status, 0);
    EXPECT_EQ(s.run(kHelper + " running"), "running 0\n");
}

}  // namespace
