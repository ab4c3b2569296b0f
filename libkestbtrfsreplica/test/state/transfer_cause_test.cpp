// Why a transfer failed travels with its failure: the worker notes the
// first failure it logs, as words, and writes it beside the failed state in
// the status file, where the tools read it. Inside a unit: the lines go to
// its log, the status file to its real place.
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "kestbtrfsreplica/log_line.h"
#include "kestbtrfsreplica/sync_status.h"
#include "kestbtrfsreplica/utils.h"
#include "support/in_unit.h"

namespace {

using KestBtrfsReplica::firstFailureNoted;
using KestBtrfsReplica::noteFirstFailure;
using KestBtrfsReplica::SyncStatus;
using KestBtrfsReplica::syslogEscaped;

struct Logged {
    int priority;
    std::string line;  // as the engine's prefixes write it
};

TEST(TransferCause, TheFirstFailureLoggedIsToldInWords) {
    TIDEWELL_IN_UNIT();
    const std::string longWords(400, 'w');
    const struct {
        const char *what;
        std::vector<Logged> lines;
        std::string cause;
    } cases[] = {
        {"nothing logged", {}, ""},
        {"only lines below error priority",
         {{LOG_DEBUG, "a.cpp:1 step"}, {LOG_INFO, "a.cpp:2 note"}, {LOG_WARNING, "a.cpp:3 hm"}},
         ""},
        {"an error after a warning",
         {{LOG_WARNING, "a.cpp:3 hm"},
          {LOG_ERR,
           "snap_import_export_decorator:71 Failed to seek "
           "file to head"}},
         "Failed to seek file to head"},
        {"the first of two errors",
         {{LOG_ERR, "a.cpp:1 Failed to read"}, {LOG_ERR, "a.cpp:9 Failed to export snaps"}},
         "Failed to read"},
        {"a line naming its function and process",
         {{LOG_ERR, "r.cpp:5 (receiveDirStands)[42]: Refused to receive"}},
         "Refused to receive"},
        {"the core library's error record after it",
         {{LOG_ERR,
           "m.cpp:8 Failed to get snap mata section [s1] from path [/v/m]. [0x2000 "
           "file.cpp:12]"}},
         "Failed to get snap mata section [s1] from path [/v/m]."},
        {"a critical line", {{LOG_CRIT, "c.cpp:2  Out of memory  "}}, "Out of memory"},
        {"a name with a line break", {{LOG_ERR, "n.cpp:4 Bad name [a\nb]"}}, "Bad name [a\\x0ab]"},
        {"a line too long to show",
         {{LOG_ERR, "l.cpp:1 " + longWords}},
         std::string(297, 'w') + "..."},
        {"a line of its prefix alone, then another",
         {{LOG_ERR, "e.cpp:1 "}, {LOG_ERR, "e.cpp:2 x"}},
         "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // What came before the transfer began is no cause of its failure.
        syslogEscaped(LOG_ERR, "%s", "z.cpp:1 before the transfer");
        noteFirstFailure();
        for (const Logged &l : c.lines) syslogEscaped(l.priority, "%s", l.line.c_str());
        EXPECT_EQ(firstFailureNoted(), c.cause);
    }
}

TEST(TransferCause, AFailedStatusCarriesItsCauseUntilTheNextState) {
    TIDEWELL_IN_UNIT();
    const std::string token = "0b7c1e52-5f3a-4c1e-8f0e-2a3b4c5d6e70";
    ASSERT_TRUE(KestBtrfsReplica::Utils::initSendStatus(token));
    SyncStatus status(token);
    ASSERT_TRUE(status.isValid());
    int state = -1, errcode = -1;

    ASSERT_TRUE(status.setFailed(13, "Failed to seek file to head"));
    ASSERT_TRUE(status.getState(state, errcode));
    EXPECT_EQ(state, 2);
    EXPECT_EQ(errcode, 13);
    EXPECT_EQ(status.getCause(), "Failed to seek file to head");

    // A new state (a transfer begun again on the token) drops the cause.
    ASSERT_TRUE(status.setStatus(1, 0));
    EXPECT_EQ(status.getCause(), "");
    ASSERT_TRUE(status.setFailed(7, "btrfs receive failed"));
    ASSERT_TRUE(status.setFinished());
    EXPECT_EQ(status.getCause(), "");

    // A cause the block cannot hold never keeps the failure from being told.
    ASSERT_TRUE(status.setFailed(31, std::string(2000, 'c')));
    ASSERT_TRUE(status.getState(state, errcode));
    EXPECT_EQ(state, 2);
    EXPECT_EQ(errcode, 31);
    EXPECT_EQ(status.getCause(), "");
    SyncStatus::cleanFile(token);
}

}  // namespace
