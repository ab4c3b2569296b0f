/*
 * Runs plan operations directly through their common DROperation interface and checks the error
 * each one leaves behind. A test stores the plans it needs, builds an operation on a plan or its
 * id, calls Run and then reads the code from that same object. Nearly all cases are refusals, told
 * apart by their codes: a bad argument, an unknown plan, an unsupported target or a missing
 * replica record. The one operation that succeeds is a connection edit, checked by reading the
 * plan back.
 */
#include "kestdr/operation.h"

#include <memory>

#include "kestdr/err.h"
#include "kestdrnode/dr_node.h"
#include "plan_db_fixture.h"
#include "support/in_unit.h"

using namespace KestDR;

// Every operation on a plan refuses an empty id and answers an unknown one,
// before it does anything else; a failure is never a success without an error.
TEST_F(PlanDBTest, OperationsRefuseEmptyAndUnknownPlans) {
    const std::string unknown = KestDRCore::GenerateUUID();
    using Make = std::unique_ptr<DROperation> (*)(const std::string &);
    const struct {
        const char *name;
        // Make is a plain function pointer, so the lambdas below capture nothing. Each spells out
        // its return type, since one deduced as a pointer to the concrete operation would not
        // convert to Make.
        Make make;
    } ops[] = {
        {"sync",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             return std::make_unique<Operation::PlanSync>(id, DataSyncParam());
         }},
        {"stop",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             return std::make_unique<Operation::PlanStop>(id);
         }},
        {"delete",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             return std::make_unique<Operation::PlanDelete>(id, false, true, true);
         }},
        {"force_delete",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             return std::make_unique<Operation::PlanForceDelete>(id, false, true);
         }},
        {"edit",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             // The null JSON holds no edits, yet an unknown plan must still be reported as not
             // found.
             return std::make_unique<Operation::PlanEdit>(id, Json::Value());
         }},
        {"export",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             return std::make_unique<Operation::PlanExport>(id, "/tmp/x");
         }},
        {"import",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             // The file need not exist: the plan is looked up first, so a missing file must not
             // change the code.
             return std::make_unique<Operation::PlanImport>(id, "/tmp/x");
         }},
        {"unsync_size",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             return std::make_unique<Operation::PlanUnsyncSize>(id);
         }},
        {"site_edit",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             // The connection is well formed on purpose. An empty host gives BAD_PARAMETER too,
             // which would hide whether the empty id was refused.
             return std::make_unique<Operation::SiteEdit>(id, ReplicaConn("10.0.0.1", 5566));
         }},
        {"failover",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             return std::make_unique<Operation::PlanFailover>(id, "");
         }},
        {"commit_failover",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             return std::make_unique<Operation::PlanCommitFailover>(id);
         }},
        {"undo_failover",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             return std::make_unique<Operation::PlanUndoFailover>(id);
         }},
        {"failback",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             return std::make_unique<Operation::PlanFailback>(id);
         }},
        {"reprotect",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             return std::make_unique<Operation::PlanReprotect>(id);
         }},
        {"ds_reprotect",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             return std::make_unique<Operation::DRSiteReprotect>(id);
         }},
        {"test_failover",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             // The last two arguments are fillers, as the run must end at the plan id.
             return std::make_unique<Operation::DRSiteTestFailover>(id, "v", "copy");
         }},
        {"cleanup_test_failover",
         [](const std::string &id) -> std::unique_ptr<DROperation> {
             return std::make_unique<Operation::DRSiteCleanupTestFailover>(
                 id, std::vector<std::string>{}, true);
         }},
    };
    for (const auto &op : ops) {
        // The id is fixed when an operation is built and the error stays in the object, so each id
        // gets a fresh one.
        auto empty = op.make("");
        EXPECT_FALSE(empty->Run(false)) << op.name;
        EXPECT_EQ(empty->GetErrCode(), ERR::BAD_PARAMETER) << op.name;
        auto stranger = op.make(unknown);
        EXPECT_FALSE(stranger->Run(false)) << op.name;
        EXPECT_EQ(stranger->GetErrCode(), ERR::PLAN_NOT_FOUND) << op.name;
        // The error as JSON must carry the message that belongs to the same code.
        EXPECT_EQ(stranger->GetErr()["err_code_str"], ERR::ToMessage(ERR::PLAN_NOT_FOUND));
    }
}

TEST_F(PlanDBTest, NotBuiltOperationsFailClearly) {
    DRPlan lun = MakePlan();
    // Set before the insert, so the stored row and the plan handed to the operation agree on the
    // type.
    lun.SetTargetType(DR_TARGET_LUN);
    ASSERT_TRUE(PlanDB().Insert(lun));
    // Promote of a LUN fails with its reason. Never a success.
    Operation::SitePromote promote(lun);
    EXPECT_FALSE(promote.Run(false));
    EXPECT_EQ(promote.GetErrCode(), ERR::NOT_SUPPORTED);
    bool appAware = false;
    // The lookup returns an error code and hands its answer back through the second argument, so
    // false in appAware alone does not mean the LUN was found.
    EXPECT_EQ(LUNGetAppAware("lun", appAware), ERR::TARGET_NOT_FOUND);
    // For a LUN the factory returns null, so a caller has to test the result before using it.
    EXPECT_EQ(Operation::Replication::ProtectedTargetManager::Create(DR_TARGET_LUN), nullptr);
}

// A share copy is looked up in the replica records, at the engine's own
// paths: inside a unit, never in the host's.
TEST_F(PlanDBTest, PromoteAndDemoteOfACopyWithoutAReplicaRecordFail) {
    // Stands before the node id is read, so that the id and the replica lookups below are the
    // unit's.
    TIDEWELL_IN_UNIT();
    // Each on a plan of the role it runs on: this unit its DR site (promote)
    // or its main site (demote).
    const std::string here = KestDRNode::DRNode::getLocalNodeId();
    // With an empty id neither plan would name this node as its site, and the failures below could
    // come from the role instead of the replica.
    ASSERT_FALSE(here.empty());
    DRPlan copy = MakePlan();
    copy.SetDRSite(here);
    DRPlan source = MakePlan("media");
    source.SetMainSite(here);
    // The two plans name different replicas. Only plan rows are inserted, so neither replica has a
    // record to be found.
    source.SetReplicaId("replica-2");
    ASSERT_TRUE(PlanDB().Insert(copy));
    ASSERT_TRUE(PlanDB().Insert(source));
    const struct {
        std::unique_ptr<DROperation> op;
        const char *name;
    } cases[] = {
        {std::make_unique<Operation::SitePromote>(copy), "promote"},
        {std::make_unique<Operation::SiteDemote>(source), "demote"},
    };
    // Taken by reference because the unique_ptr in each case cannot be copied.
    for (const auto &c : cases) {
        EXPECT_FALSE(c.op->Run(false)) << c.name;
        // This code, rather than one about the role, shows that the run got as far as the replica
        // lookup.
        EXPECT_EQ(c.op->GetErrCode(), ERR::REPLICA_ERROR) << c.name;
    }
}

TEST_F(PlanDBTest, SiteEditKeepsAValidConnection) {
    DRPlan plan = MakePlan();
    ASSERT_TRUE(PlanDB().Insert(plan));
    // Only the host is empty; the plan exists and the port is the one used above, so the refusal
    // is about the host.
    Operation::SiteEdit bad(plan.GetPlanId(), ReplicaConn("", 5566));
    EXPECT_FALSE(bad.Run(false));
    EXPECT_EQ(bad.GetErrCode(), ERR::BAD_PARAMETER);
    Operation::SiteEdit good(plan.GetPlanId(), ReplicaConn("10.1.2.3", 6000));
    ASSERT_TRUE(good.Run(false));
    // The plan is fetched again by its id, because the local object was made before the edit and
    // would not show what was stored.
    EXPECT_EQ(PlanAPI::GetPlan(plan.GetPlanId()).GetReplicaConn().ToJson(),
              ReplicaConn("10.1.2.3", 6000).ToJson());
}
