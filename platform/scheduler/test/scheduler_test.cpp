/*
 * Drives the scheduler's C interface within the test process, on a store in a fresh temporary
 * directory. The fixture points the library at that store before each test body and deletes the
 * directory afterwards, so that numbering starts anew and no task carries over. Failures are
 * checked twice, by the return value and by the code left in WLIBCErrGet.
 */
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
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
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
    // The mask drops the file type bits that st_mode also carries.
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
    // An id that was once real must fail like 42, which was never given.
    const int id = KESTSchedTaskCreate("plan", "sync");
    ASSERT_GE(KESTSchedTaskRemove(id), 0);
    EXPECT_LT(KESTSchedTaskRemove(id), 0);
    EXPECT_EQ(WLIBCErrGet(), WLIBC_ERR_NOT_EXIST);
}

TEST_F(SchedulerTest, ARunIsCheckedWhenSet) {
    const char *const good[] = {"/bin/true", nullptr};
    const char *const relative[] = {"true", nullptr};
    const char *const empty[] = {nullptr};
    const KESTSCHEDTIME every5 = {5, 127};
    // Each row breaks one rule: a period of 0 or 1441 minutes, a day mask of 0 or 128, a command
    // that is not an absolute path, a command without words.
    const struct {
        KESTSCHEDTIME when;
        const char *const *argv;
    } refused[] = {{{0, 127}, good}, {{1441, 127}, good}, {{5, 0}, good},
                   {{5, 128}, good}, {every5, relative},  {every5, empty}};
    const int id = KESTSchedTaskCreateRun("plan", "sync", &every5, good);
    ASSERT_GE(id, 1);
    for (const auto &c : refused) {
        EXPECT_EQ(KESTSchedTaskCreateRun("plan", "sync", &c.when, c.argv), -1) << c.when.repeatMin;
        EXPECT_EQ(WLIBCErrGet(), WLIBC_ERR_BAD_PARAMETERS);
        EXPECT_EQ(KESTSchedTaskSetRun(id, &c.when, c.argv), -1) << c.when.repeatMin;
        EXPECT_EQ(WLIBCErrGet(), WLIBC_ERR_BAD_PARAMETERS);
    }
    EXPECT_EQ(KESTSchedTaskCreateRun("plan", "sync", nullptr, good), -1);
    // No task has id + 1 yet: id was the last one created, and the refused calls made none.
    EXPECT_EQ(KESTSchedTaskSetRun(id + 1, &every5, good), -1);
    EXPECT_EQ(WLIBCErrGet(), WLIBC_ERR_NOT_EXIST);
    // Cleared, the task stays.
    EXPECT_EQ(KESTSchedTaskSetRun(id, nullptr, nullptr), 0);
    EXPECT_EQ(KESTSchedTaskExists(id), 1);
    // The seven refused creations used up no number, so the next id follows directly on id.
    EXPECT_EQ(KESTSchedTaskCreate("plan", "sync"), id + 1);
}

TEST_F(SchedulerTest, ACorruptStoreIsAFailureNotACrash) {
    ASSERT_EQ(std::system(("echo '{\"next_id\": \"x\"' > " + dir_ + "/tasks.json").c_str()), 0);
    EXPECT_EQ(KESTSchedTaskCreate("plan", "sync"), -1);
    // -1 and not 0: a store that cannot be read does not say that the task is absent.
    EXPECT_EQ(KESTSchedTaskExists(1), -1);
}

}  // namespace
