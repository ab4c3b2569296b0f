/*
 * Checks how a plan's one operation slot is claimed, read and released, and how a task's state
 * follows from the process behind it. Accessors built on the same plan id share one stored row, so
 * two of them act as two callers. Claim stores a status, a pid and a task id, SetWorker puts the
 * worker's pid in place of the claimer's, and later reads weigh that row against the live
 * processes. The last test needs no database and pins the status words and values.
 */
#include "kestdr/op_status.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kestdr/err.h"
#include "kestdr/task.h"
#include "plan_db_fixture.h"

using namespace KestDR;

namespace {

// A child that lives until it is killed.
pid_t StartSleeper() {
    const pid_t pid = fork();
    if (pid == 0) {
        // pause() returns after a handled signal, so the loop keeps the child from running on into
        // the test code.
        for (;;) pause();
    }
    return pid;
}

void Reap(pid_t pid) {
    kill(pid, SIGKILL);
    // A killed child keeps its pid as a zombie until it is waited for; after this call the pid is
    // gone, so the next status read finds no worker.
    waitpid(pid, nullptr, 0);
}

}  // namespace

TEST_F(PlanDBTest, OneOperationPerPlanAtATime) {
    const std::string id = AddPlan();
    ReplicaOPInfoAccessor accessor(id);
    EXPECT_TRUE(accessor.GetOPStatus().IsReady());

    ASSERT_TRUE(accessor.Claim(PlanOPStatus(DR_OP_SYNC), getpid(), "task-1"));
    ReplicaOPInfoAccessor other(id);
    EXPECT_FALSE(other.Claim(PlanOPStatus(DR_OP_EXPORT), getpid(), "task-2"));
    EXPECT_EQ(other.GetErrCode(), ERR::PLAN_BUSY);
    // The refused claim must leave the row as it was, still naming the first operation and its
    // task.
    ReplicaOPInfo info = other.GetReplicaOPInfo();
    EXPECT_TRUE(info.GetOPStatus().IsSync());
    EXPECT_EQ(info.GetTaskId(), "task-1");

    // Only the operation that holds the plan releases it.
    EXPECT_FALSE(other.Release(PlanOPStatus(DR_OP_EXPORT)));
    ASSERT_TRUE(accessor.Release(PlanOPStatus(DR_OP_SYNC)));
    // The same accessor saw the plan busy before, so this shows that each read goes back to the
    // row.
    EXPECT_TRUE(other.GetOPStatus().IsReady());
    EXPECT_TRUE(other.Claim(PlanOPStatus(DR_OP_EXPORT), getpid(), "task-2"));
}

TEST_F(PlanDBTest, AStatusWhoseWorkerIsGoneReadsReady) {
    const std::string id = AddPlan();
    const pid_t worker = StartSleeper();
    // A failed fork gives -1, and Reap would then pass -1 to kill, which signals every process it
    // may reach.
    ASSERT_GT(worker, 0);
    ReplicaOPInfoAccessor accessor(id);
    ASSERT_TRUE(accessor.Claim(PlanOPStatus(DR_OP_SYNC), getpid(), "task-1"));
    // This process lives on through the test, so the ready status below can only come from the
    // death of the worker set here.
    ASSERT_TRUE(accessor.SetWorker(worker));
    EXPECT_TRUE(accessor.GetOPStatus().IsSync());

    Reap(worker);
    EXPECT_TRUE(accessor.GetOPStatus().IsReady());
    EXPECT_TRUE(accessor.GetRawPlanOPInfo().IsSync()) << "the row keeps what was stored";
    // The plan can be claimed again.
    EXPECT_TRUE(accessor.Claim(PlanOPStatus(DR_OP_IMPORT), getpid(), "task-2"));
    // Import took the place of the stale sync without a Release, and its claimer is alive, so the
    // status reads as stored.
    EXPECT_TRUE(accessor.GetOPStatus().IsImport());
}

// A task is running only while a worker of its plan that names it lives;
// one whose worker died without ending it reads failed, once and for good.
TEST_F(PlanDBTest, ATaskWhoseWorkerDiedReadsFailed) {
    const std::string id = AddPlan();
    ReplicaOPInfoAccessor accessor(id);
    ASSERT_TRUE(accessor.Claim(PlanOPStatus(DR_OP_SYNC), getpid(), "task-1"));
    PlanTask task("task-1");
    ASSERT_TRUE(task.Create(id, DR_OP_SYNC));
    const pid_t worker = StartSleeper();
    ASSERT_GT(worker, 0);
    ASSERT_TRUE(accessor.SetWorker(worker));
    Json::Value got;
    ASSERT_TRUE(task.Get(got));
    EXPECT_EQ(got["state"], PlanTask::RUNNING) << got;

    Reap(worker);
    ASSERT_TRUE(task.Get(got));
    EXPECT_EQ(got["state"], PlanTask::FAILED) << got;
    // The worker left no result of its own, so reading the task supplies the error code and the
    // end time.
    EXPECT_EQ(got["result"]["err_code"], ERR::UNKNOWN) << got;
    EXPECT_GT(got["end_time"].asInt64(), 0);

    // A later operation's end does not touch it.
    ASSERT_TRUE(accessor.Claim(PlanOPStatus(DR_OP_SYNC), getpid(), "task-2"));
    PlanTask later("task-2");
    ASSERT_TRUE(later.Create(id, DR_OP_SYNC));
    ASSERT_TRUE(later.Get(got));
    EXPECT_EQ(got["state"], PlanTask::RUNNING) << "its claimer lives";
    // Finish comes before Release: a task reads running only while its plan's row names it, so it
    // needs its final state before the row lets go.
    ASSERT_TRUE(later.Finish(PlanTask::DONE, Json::Value(Json::objectValue)));
    ASSERT_TRUE(accessor.Release(PlanOPStatus(DR_OP_SYNC)));
    ASSERT_TRUE(later.Get(got));
    EXPECT_EQ(got["state"], PlanTask::DONE);
    ASSERT_TRUE(task.Get(got));
    EXPECT_EQ(got["state"], PlanTask::FAILED);
}

TEST_F(PlanDBTest, AStatusNamingAReusedPidReadsReady) {
    // The row names a live pid but another start time: the pid now belongs
    // to some other process, not the worker.
    const std::string id = AddPlan();
    ReplicaOPInfoAccessor accessor(id);
    ASSERT_TRUE(accessor.Claim(PlanOPStatus(DR_OP_SYNC), getpid(), "task-1"));
    KestDRCore::SqliteValueList values;
    // Only the start time changes. The row still holds this live process's pid, so a check of the
    // pid alone would go on reading sync.
    values.AddValue("op_start_time", 1LL);
    KestDRCore::UpdateCommand update;
    update.SetTable(PlanSqliteTable());
    update.SetFieldValues(values);
    update.SetCondition(KestDRCore::SqliteEqual("plan_id", id));
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    ASSERT_TRUE(db.UpdateRecord(update));
    EXPECT_TRUE(accessor.GetOPStatus().IsReady());
}

TEST_F(PlanDBTest, ClaimsOfUnknownOrEmptyPlansFail) {
    ReplicaOPInfoAccessor empty("");
    EXPECT_FALSE(empty.Claim(PlanOPStatus(DR_OP_SYNC), getpid(), "t"));
    EXPECT_EQ(empty.GetErrCode(), ERR::BAD_PARAMETER);
    ReplicaOPInfoAccessor unknown(KestDRCore::GenerateUUID());
    EXPECT_FALSE(unknown.Claim(PlanOPStatus(DR_OP_SYNC), getpid(), "t"));
    EXPECT_EQ(unknown.GetErrCode(), ERR::PLAN_NOT_FOUND);
    // This plan exists and is free, so the refusal comes from the status asked for.
    ReplicaOPInfoAccessor ready(AddPlan());
    EXPECT_FALSE(ready.Claim(PlanOPStatus(DR_OP_READY), getpid(), "t")) << "ready claims nothing";
}

TEST(PlanOPStatusWords, WordsValuesAndStoppable) {
    // Each value is a single bit, as sync is 16 = 1 << 4, and only sync, export and import can be
    // stopped.
    const struct {
        const char *word;
        int value;
        bool stoppable;
    } cases[] = {
        {"create", 2, false},         {"delete", 4, false},
        {"edit", 8, false},           {"sync", 16, true},
        {"switchover", 32, false},    {"failover", 64, false},
        {"testfailover", 512, false}, {"cleanup_testfailover", 1024, false},
        {"reprotect", 8192, false},   {"export", 16384, true},
        {"import", 32768, true},      {"stop", 65536, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PlanOPStatus::FromStr(c.word), c.value) << c.word;
        EXPECT_EQ(PlanOPStatus(c.value).ToStr(), c.word);
        EXPECT_EQ(IsStoppable(PlanOPStatus(c.value)), c.stoppable) << c.word;
    }
    // A word without an exact match, case included, gives 0, which is also the value that reads
    // ready.
    EXPECT_EQ(PlanOPStatus::FromStr(""), 0);
    EXPECT_EQ(PlanOPStatus::FromStr("Sync"), 0);
    EXPECT_EQ(PlanOPStatus(0).ToStr(), "ready");
    EXPECT_FALSE(IsStoppable(PlanOPStatus(0)));
    // 3 is 2 + 1, two bits at once, so it matches no single operation.
    EXPECT_EQ(PlanOPStatus(3).ToStr(), "unknown");
}
