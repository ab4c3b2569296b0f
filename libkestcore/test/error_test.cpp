// The per-thread error record and the log-append helper.
#include "kestcore/error.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "kestcore/list.h"
#include "test_support.h"

using kestcoretest::readFile;
using kestcoretest::TempDir;

// Checks that failures are recorded per thread as a code, a source name and a line, and that the
// log helper appends one line a call. A fresh thread starts with code 0 and no name. A later
// success does not clear the record, so callers must look at the return value first.
TEST(ErrorRecord, FreshThreadHasNoFailure) {
    int code = -1;
    const char *file = "unset";
    std::thread([&] {
        code = WLIBCErrGet();
        file = WLIBCErrorGetFile();
    }).join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(file, nullptr);
}

TEST(ErrorRecord, FailureRecordsSourceNameAndSuccessKeepsIt) {
    PWLIBSZLIST list = WLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    // Reading index 0 of an empty list is a handy way to make a real library call fail.
    EXPECT_EQ(WLIBCSzListGet(list, 0), nullptr);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_STREQ(WLIBCErrorGetFile(), "list_get");
    int line = WLIBCErrorGetLine();
    EXPECT_GT(line, 0);

    ASSERT_GE(WLIBCSzListPush(&list, "a"), 0);
    EXPECT_STREQ(WLIBCSzListGet(list, 0), "a");
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_STREQ(WLIBCErrorGetFile(), "list_get");
    EXPECT_EQ(WLIBCErrorGetLine(), line);
    WLIBCSzListFree(list);
}

TEST(ErrorRecord, ThreadsKeepTheirOwnRecords) {
    int seen[2] = {0, 0};
    auto fail = [&](int index, int code) {
        WLIBCErrSetEx(code, "here", index);
        // Yielding gives the other thread time to store its own code, so a shared record would
        // show the wrong one in at least one thread.
        for (int i = 0; i < 1000; i++) std::this_thread::yield();
        seen[index] = WLIBCErrGet();
    };
    std::thread a(fail, 0, 0x0200), b(fail, 1, 0x0900);
    a.join();
    b.join();
    EXPECT_EQ(seen[0], 0x0200);
    EXPECT_EQ(seen[1], 0x0900);
}

TEST(ErrorLogSet, AppendsTextAndLineFeed) {
    TempDir dir;
    std::string log = dir.file("new.log");
    ASSERT_EQ(WLIBCErrorLogSet(log.c_str(), "first"), 0);
    ASSERT_EQ(WLIBCErrorLogSet(log.c_str(), "second"), 0);
    EXPECT_EQ(readFile(log), "first\nsecond\n");
}

TEST(ErrorLogSet, Failures) {
    TempDir dir;
    // A directory cannot be opened for appending, which gives 0x0900, while null arguments give
    // 0x0D00.
    EXPECT_EQ(WLIBCErrorLogSet(dir.path().c_str(), "x"), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0900);
    EXPECT_STREQ(WLIBCErrorGetFile(), "error_log_set");
    EXPECT_EQ(WLIBCErrorLogSet(nullptr, "x"), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_EQ(WLIBCErrorLogSet(dir.file("x").c_str(), nullptr), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
}
