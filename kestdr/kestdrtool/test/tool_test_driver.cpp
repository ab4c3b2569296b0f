// Test driver: sets up what kestdrtool reads, inside a unit, through the DR
// library as its operations would leave it.
//   add-plan TYPE TARGET main|dr [SOLUTION]  a plan row with this unit on that
//                                            side; prints the plan id
//                                            (TYPE 0 makes a row that is no valid plan)
//   claim PLAN OP PID                        the plan's operation OP (a number)
//                                            held by the live process PID
//   set-extra PLAN JSON                      the running operation's "jsExtra"
//   add-test PLAN TARGET                     a test-failover copy of the plan
//   load-snapshots LID                       marks a LUN's snapshots loaded
//   plans                                    every row: [[plan, target], ...]
//   tests                                    every test row: [[plan, target], ...]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json_ext.h"
#include "kest_iscsi.h"
#include "kestdr/op_status.h"
#include "kestdr/plan.h"
#include "kestdrcore/sqlite_db.h"
#include "kestdrcore/uuid.h"
#include "kestdrnode/dr_node.h"

namespace {

int addPlan(int type, const std::string &target, const std::string &side, int solution) {
    const std::string local = KestDRNode::DRNode::getLocalNodeId();
    const std::string other = KestDRCore::GenerateUUID();
    KestDR::DRPlan plan;
    plan.SetPlanId(KestDRCore::GenerateUUID());
    plan.SetSolutionType(solution);
    plan.SetTargetType(type);
    plan.SetTargetId(target);
    plan.SetMainSite(side == "main" ? local : other);
    plan.SetDRSite(side == "main" ? other : local);
    plan.SetScheduleMode(2);
    plan.SetCredInfo(KestDR::PlanCredInfo("cred-a", "cred-b"));
    plan.SetReplicaConn(KestDR::ReplicaConn("10.77.0.2", 5566));
    // An invalid plan goes in as a raw row, as a damaged database would hold it.
    KestDRCore::InsertCommand insert;
    insert.SetTable(KestDR::PlanSqliteTable());
    insert.SetFieldValues(plan.ToSqliteRecord());
    KestDRCore::SqliteDB db = KestDR::DBHandler::GetDBHandler();
    if (!db.InsertRecord(insert)) return 1;
    printf("%s\n", plan.GetPlanId().c_str());
    return 0;
}

int rows(const KestDRCore::SqliteTableHandler &table) {
    KestDRCore::SelectCommand select;
    select.SetTable(table);
    std::vector<KestDRCore::SqliteValueList> all;
    KestDRCore::SqliteDB db = KestDR::DBHandler::GetDBHandler();
    if (!db.SelectRecords(select, all)) return 1;
    Json::Value out(Json::arrayValue);
    for (const auto &row : all) {
        std::string plan, target;
        row.GetValue("plan_id", plan);
        row.GetValue("target_id", target);
        Json::Value pair(Json::arrayValue);
        pair.append(plan);
        pair.append(target);
        out.append(pair);
    }
    printf("%s\n", JsonExt::toString(out).c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if ((argc == 5 || argc == 6) && cmd == "add-plan")
        return addPlan(atoi(argv[2]), argv[3], argv[4], argc == 6 ? atoi(argv[5]) : 1);
    if (argc == 5 && cmd == "claim")
        return KestDR::ReplicaOPInfoAccessor(argv[2]).Claim(KestDR::PlanOPStatus(atoi(argv[3])),
                                                            atoi(argv[4]), "test-task")
                   ? 0
                   : 1;
    if (argc == 4 && cmd == "set-extra") {
        Json::Value extra;
        if (!JsonExt::fromString(argv[3], extra)) return 2;
        return KestDR::ReplicaOPInfoAccessor(argv[2]).SetExtra(extra) ? 0 : 1;
    }
    if (argc == 4 && cmd == "add-test") {
        KestDRCore::InsertCommand insert;
        insert.SetTable(KestDR::PlanTestInfoSqliteTable());
        insert.AddFieldValue("plan_id", std::string(argv[2]));
        insert.AddFieldValue("target_id", std::string(argv[3]));
        KestDRCore::SqliteDB db = KestDR::DBHandler::GetDBHandler();
        return db.InsertRecord(insert) ? 0 : 1;
    }
    if (argc == 3 && cmd == "load-snapshots") {
        KESTISCSILUN lun{};
        if (KESTiSCSILunGetByLid(atoi(argv[2]), 0, &lun) != 0) return 1;
        lun.snapshotsLoaded = 1;
        return KESTiSCSILunUpdate(&lun) == 0 ? 0 : 1;
    }
    if (argc == 2 && cmd == "plans") return rows(KestDR::PlanSqliteTable());
    if (argc == 2 && cmd == "tests") return rows(KestDR::PlanTestInfoSqliteTable());
    fprintf(stderr, "usage: kestdrtool_test_driver add-plan|claim|set-extra|add-test|...\n");
    return 2;
}
