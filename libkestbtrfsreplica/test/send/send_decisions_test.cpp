// A send chain's parents and clone sources, and whether a recorded send
// process is signalled.
#include "send/send_decisions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace KestBtrfsReplica::SendDecisions;

using Names = std::vector<std::string>;

// Checks how parent and clones move along a chain. With parent p and clone c, s1 goes against p
// with {c}; then s1 becomes the parent and p joins the clones, so s2 goes against s1 with {c, p}.
// An empty parent is not added, which is why s2 after a full send has no clones.
TEST(SendDecisions, EachSnapshotGoesWithThePreviousAsParentAndEarlierParentsAsClones) {
    const struct {
        const char *name;
        Names snapshots;
        std::string parent;
        Names clones;
        std::vector<ChainStep> plan;
    } table[] = {
        {"nothing to send", {}, "p", {"c"}, {}},
        {"one full send", {"s1"}, "", {}, {{"s1", "", {}}}},
        {"a full send, then incrementals",
         {"s1", "s2", "s3"},
         "",
         {},
         {{"s1", "", {}}, {"s2", "s1", {}}, {"s3", "s2", {"s1"}}}},
        {"incremental from a parent with clone sources",
         {"s1", "s2"},
         "p",
         {"c"},
         {{"s1", "p", {"c"}}, {"s2", "s1", {"c", "p"}}}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        const std::vector<ChainStep> plan = planChain(row.snapshots, row.parent, row.clones);
        // Stops the test on a length mismatch, as the loop below indexes both plans with the same
        // i.
        ASSERT_EQ(plan.size(), row.plan.size());
        for (size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].snapshot, row.plan[i].snapshot);
            EXPECT_EQ(plan[i].parent, row.plan[i].parent);
            // Compares whole vectors, so the order of the clone sources counts too.
            EXPECT_EQ(plan[i].clones, row.plan[i].clones);
        }
    }
}

// A signal needs state 0 or 1, a positive pid and a confirmed record. Without a pid, state 0 gives
// AwaitPid or NoPid depending on mayWait, while state 1 is left alone. Pid 0 must be refused
// because kill() would take it as the caller's own process group.
TEST(SendDecisions, OnlyALiveRecordedSenderOfARunningSendIsSignalled) {
    enum { StandBy = 0, Process = 1, Fail = 2, Stop = 3, Pause = 4, Finish = 5 };
    const struct {
        int state;
        int pid;
        bool recorded;
        bool mayWait;
        PidSignal decision;
    } table[] = {
        {StandBy, -1, false, true, PidSignal::AwaitPid},  // not yet at the receiver
        {StandBy, -1, false, false, PidSignal::NoPid},    // never got there
        {StandBy, 4321, true, true, PidSignal::Signal},
        {Process, 4321, true, true, PidSignal::Signal},
        {Process, -1, false, true, PidSignal::Leave},    // its end is recorded
        {Process, 4321, false, true, PidSignal::Leave},  // the pid names another process
        {StandBy, 4321, false, true, PidSignal::Leave},  //
        {Process, 0, true, true, PidSignal::Leave},      // never a process group
        {Fail, 4321, true, true, PidSignal::Leave},      // the send is over
        {Stop, 4321, true, true, PidSignal::Leave},
        {Pause, 4321, true, true, PidSignal::Leave},
        {Finish, 4321, true, true, PidSignal::Leave},
        {9, 4321, true, true, PidSignal::Leave},  // no state of the sender
    };
    for (const auto &row : table) {
        // The rows have no names, so the trace spells out the inputs to tell which one failed.
        SCOPED_TRACE("state " + std::to_string(row.state) + " pid " + std::to_string(row.pid) +
                     (row.recorded ? " recorded" : "") + (row.mayWait ? " may wait" : ""));
        EXPECT_EQ(decidePidSignal(row.state, row.pid, row.recorded, row.mayWait), row.decision);
    }
}

}  // namespace
