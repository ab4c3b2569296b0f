#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kestcore/error.h"
#include "kestscheduler/kest_scheduler.h"

namespace {

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kestsched-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        KESTSchedSetStorePath((dir_ + "/tasks.json").c_str());
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    std::string dir_;
};

TEST_F(SchedulerTest, TasksAreNumberedKeptAndRemovedOnce) {
    const int a = KESTSchedTaskCreate("plan-a", "sync");
    const int b = KESTSchedTaskCreate("plan-b", "sync");
    ASSERT_GE(a, 1);
    ASSERT_GT(b, a);
    EXPECT_EQ(KESTSchedTaskExists(a), 1);
    EXPECT_GE(KESTSchedTaskRemove(a), 0);
    EXPECT_EQ(KESTSchedTaskExists(a), 0);
    EXPECT_EQ(KESTSchedTaskExists(b), 1);
    // A removed id is never given again.
    EXPECT_GT(KESTSchedTaskCreate("plan-c", "sync"), b);

    struct stat st;
    ASSERT_EQ(stat((dir_ + "/tasks.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SchedulerTest, RemoveFailuresRecordTheirCode) {
    const struct {
        int id;
        int code;
    } cases[] = {
        {0, WLIBC_ERR_BAD_PARAMETERS}, {-3, WLIBC_ERR_BAD_PARAMETERS}, {42, WLIBC_ERR_NOT_EXIST}};
    for (const auto &c : cases) {
        EXPECT_LT(KESTSchedTaskRemove(c.id), 0) << c.id;
        EXPECT_EQ(WLIBCErrGet(), c.code) << c.id;
    }
    const int id = KESTSchedTaskCreate("plan", "sync");
    ASSERT_GE(KESTSchedTaskRemove(id), 0);
    EXPECT_LT(KESTSchedTaskRemove(id), 0);
    EXPECT_EQ(WLIBCErrGet(), WLIBC_ERR_NOT_EXIST);
}

TEST_F(SchedulerTest, ACorruptStoreIsAFailureNotACrash) {
    ASSERT_EQ(std::system(("echo '{\"next_id\": \"x\"' > " + dir_ + "/tasks.json").c_str()), 0);
    EXPECT_EQ(KESTSchedTaskCreate("plan", "sync"), -1);
    EXPECT_EQ(KESTSchedTaskExists(1), -1);
}

}  // namespace
