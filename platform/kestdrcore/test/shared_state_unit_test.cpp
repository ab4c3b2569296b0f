// Named locks and the cache used by several processes at once, inside a unit
// (the lock directory is the system's own).
#include <gtest/gtest.h>

#include "support/test_unit.h"
#include "support/wait_for.h"

using TidewellTest::shellQuote;
using TidewellTest::Unit;

namespace {

const std::string kDriver = shellQuote(KESTDRCORE_DRIVER);

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

TEST(SharedStateInUnit, LocksAndCacheAcrossProcesses) {
    Unit unit("kestdrcore-locks");
    ASSERT_TRUE(unit.ok());

    // Two processes count under the same named lock and through the same
    // cache entry at once: nothing is lost and nobody waits forever.
    auto r = unit.sh("set -e; d=" + kDriver +
                     "; $d lock-count 400 /tmp/n & a=$!; $d lock-count 400 /tmp/n & b=$!;"
                     " $d cache-count 300 /tmp/.kestdrcache//t & c=$!;"
                     " $d cache-count 300 /tmp/.kestdrcache//t & e=$!;"
                     " wait $a; wait $b; wait $c; wait $e; cat /tmp/n");
    ASSERT_EQ(0, r.status);
    EXPECT_EQ("800", trim(r.out));
    r = unit.sh(
        "sed -n 's/.*\"data\":\\([0-9]*\\).*/\\1/p' /tmp/.kestdrcache/t/counter.json; echo;"
        " stat -c %a /tmp/.kestdrcache/t /run/lock/kestdrcore");
    EXPECT_EQ("600\n700\n700", trim(r.out));

    // A held exclusive lock: shared and exclusive tries without wait fail,
    // a try that may wait gets it once the holder is gone.
    r = unit.sh("d=" + kDriver + "; $d lock-hold busy.lock /tmp/release > /tmp/held & h=$!\n" +
                TidewellTest::shellWaitFor("the holder to hold the lock", 60,
                                           "grep -q held /tmp/held", "cat /tmp/held") +
                " $d lock-try busy.lock 5 0; s=$?; $d lock-try busy.lock 6 0; x=$?;"
                " (sleep 0.3; touch /tmp/release) & $d lock-try busy.lock 6 5; w=$?;"
                " wait $h; echo $s$x$w");
    EXPECT_EQ("110", trim(r.out));
    // Names that are no plain file name are refused.
    r = unit.sh("d=" + kDriver +
                "; $d lock-try ../escape 6 0; echo $?; $d lock-try '' 6 0; echo $?;"
                " $d lock-try ok.lock 3 0; echo $?; test -e /run/lock/escape; echo $?");
    EXPECT_EQ("1\n1\n1\n1", trim(r.out));
}
