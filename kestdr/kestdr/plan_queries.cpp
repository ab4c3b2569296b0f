// The "plan" group's queries: plans listed straight from the plan database
// and printed in a fixed layout, plans found by their target's name, the web
// API's plan lists, the plan caches, snapshots, test targets, the last sync
// report, and the pending-snapshot list.
#include <iostream>

#include "commands.h"
#include "json_ext.h"
#include "kestdrnode/dr_node.h"

namespace KestDRTool {

namespace {

using KestDR::Operation::ProtectedTarget;
using KestDR::Operation::Replication;
using OpAPI = KestDR::Operation::WebAPI;

// Lets the callers refuse a word that ToTargetType could not place before its number reaches a
// database condition or the manager factory.
bool IsKnownTargetType(int type) { return type >= 1 && type <= 3; }

// Used by both listw and get_by_webapi, so a field added here appears in the full list and in the
// single plan alike.
std::vector<std::string> GetPlanAdditionalFields() {
    return {"op_status", "sync_policy",      "sync_report", "main_site_info", "dr_site_info",
            "can_do",    "retention_policy", "op_info",     "topology",       "testfailover_info",
            "cred_id"};
}

// The one raw condition of the tool: it compares two columns, no outside
// word reaches it.
std::string PlanIdColumnCondition(const std::string &column) { return column + " = plan_id"; }

// Adds to plans without clearing it. One unreadable row does not stop the loop but makes the
// result false: of five rows with one bad, four plans are added and false is returned. The callers
// here then print a failure and none of the plans.
bool SelectPlans(KestDRCore::SqliteDB &db, const KestDRCore::SelectCommand &select,
                 std::vector<KestDR::DRPlan> &plans) {
    std::vector<KestDRCore::SqliteValueList> rows;
    if (!db.SelectRecords(select, rows)) return false;
    bool ok = true;
    for (const auto &row : rows) {
        KestDR::DRPlan plan;
        if (plan.FromSqliteValues(row))
            plans.push_back(plan);
        else
            ok = false;
    }
    return ok;
}

// Wraps a condition in a select over the plan table, opens the database, and leaves the reading to
// the overload above.
bool SelectPlans(const KestDRCore::SqliteCondition &condition, std::vector<KestDR::DRPlan> &plans) {
    KestDRCore::SelectCommand select;
    select.SetTable(KestDR::PlanSqliteTable());
    select.SetCondition(condition);
    select.SelectAll();
    KestDRCore::SqliteDB db = KestDR::DBHandler::GetDBHandler();
    return SelectPlans(db, select, plans);
}

const char *RoleWord(int role) {
    if (role == KestDR::DR_ROLE_MAIN_SITE) return "mainsite";
    if (role == KestDR::DR_ROLE_DR_SITE) return "drsite";
    return "unknown";
}

void PrintTaskAndTarget(const KestDR::DRPlan &plan) {
    Replication *task = Replication::CreateTask(plan);
    ProtectedTarget *target =
        ProtectedTarget::CreateTarget(plan.GetTargetType(), plan.GetTargetId());
    // The task and the target are created independently, so either line can be missing from the
    // output while the other is printed.
    if (task != nullptr)
        std::cout << "replicationId: [" << task->GetReplicationId() << "]" << std::endl;
    if (target != nullptr) std::cout << "target name: [" << target->GetName() << "]" << std::endl;
    // Both are released on the one path out, through the function that pairs with each factory.
    // There is no test here, so a failed creation passes null on to them.
    Replication::DeleteTask(task);
    ProtectedTarget::DeleteTarget(target);
}

// Returns false, with nothing printed, for an invalid plan; PlanGet turns that into its error
// message. Otherwise the order of the lines is fixed, but some appear only for certain plans.
bool PrintPlan(const KestDR::DRPlan &plan) {
    if (!plan.IsValid()) return false;
    const std::string &id = plan.GetPlanId();
    std::cout << (plan.IsToLocal() ? "[local] " : "[remote] ") << "[" << RoleWord(plan.GetRole())
              << "] " << std::endl;
    std::cout << JsonExt::toString(plan.ToJson()) << std::endl;
    // The raw strings come first, and then the statuses that GetReplicaOPInfo gives for the same
    // plan and site, so a difference between the two shows in the output.
    std::cout << "RAW plan opstatus str : ["
              << KestDR::ReplicaOPInfoAccessor(id).GetRawPlanOPInfo().ToStr() << "]" << std::endl;
    std::cout << "RAW site opstatus str : ["
              << KestDR::ReplicaOPInfoAccessor(id).GetRawSiteOPInfo().ToStr() << "]" << std::endl;
    std::cout << "plan opstatus str : ["
              << KestDR::ReplicaOPInfoAccessor(id).GetReplicaOPInfo().GetOPStatus().ToStr() << "]"
              << std::endl;
    std::cout << "site opstatus str : ["
              << KestDR::ReplicaOPInfoAccessor(id).GetReplicaOPInfo().GetSiteOPStatus().ToStr()
              << "]" << std::endl;
    std::cout << "status: [" << KestDR::Utils::GetPlanLocalSiteStatus(plan).ToStr() << "]"
              << std::endl;
    PrintTaskAndTarget(plan);
    // The credential and the connection belong to a remote partner, so a plan that replicates to
    // the local unit has neither line.
    if (!plan.IsToLocal()) {
        std::cout << "cred_id: [" << KestDR::PlanDB::GetPlanRemoteCredId(id) << "]" << std::endl;
        std::cout << "replica_conn: ["
                  << JsonExt::toString(KestDR::Utils::GetPlanRemoteReplicaConn(id).ToJson()) << "]"
                  << std::endl;
    }
    // The schedule policy is printed only on the main site, so its absence on a DR unit does not
    // mean that the plan has none.
    if (plan.IsMainSite())
        std::cout << "policy:[" << JsonExt::toString(GetPlanSchedulePolicy(id).ToResponse()) << "]"
                  << std::endl;
    // The remote lines come from the cache. Unlike PlanCanDo, this path does not call
    // UpdatePlanSitesIfNeed first, so they can lag behind the other site's present state.
    KestDR::Cache::PlanRemoteSiteCache remote(plan);
    const KestDR::Utils::SiteGetRespParser parser(remote.ReadCachedData());
    std::cout << "remote target: [" << parser.GetTargetId() << "] (" << parser.GetTargetName()
              << ")" << std::endl;
    std::cout << "remote role: [" << KestDR::Utils::ToString(parser.GetRole()) << "]" << std::endl;
    std::cout << "remote status: [" << KestDR::Utils::ToString(parser.GetStatus()) << "]"
              << std::endl;
    std::cout << "remote opstatus: [" << KestDR::Utils::ToString(parser.GetOPStatus()) << "]"
              << std::endl;
    std::cout << std::endl;
    return true;
}

int PlanList(const Words &words) {
    // Starts from a condition that is always true, so each filter can be added with SqliteAnd and
    // a call without words lists every plan.
    KestDRCore::SqliteCondition condition = KestDRCore::SqliteTrueCondition();
    // "all" skips the type filter but still holds the first place, which allows a role filter
    // without a type, as in "list all drsite".
    if (words.count() >= 1 && words[1] != "all") {
        const int type = ToTargetType(words[1]);
        if (!IsKnownTargetType(type)) {
            std::cerr << "Invalid target type: " << words[1] << std::endl;
            return -1;
        }
        condition = KestDRCore::SqliteAnd(condition, KestDRCore::SqliteEqual("target_type", type));
    }
    if (words.count() >= 2) {
        // Takes one of two literals only. The raw condition below joins this name into its text,
        // so words[2] itself must never be passed on.
        std::string column;
        if (words[2] == "mainsite")
            column = "main_site";
        else if (words[2] == "drsite")
            column = "dr_site";
        else {
            std::cerr << "Invalid role: " << words[2] << std::endl;
            return -1;
        }
        // Matches when the site column holds this unit's node id or equals the row's own plan id.
        // "list all drsite" therefore selects rows where dr_site is the local node id or dr_site =
        // plan_id.
        condition = KestDRCore::SqliteAnd(
            condition, KestDRCore::SqliteOr(
                           KestDRCore::SqliteEqual(column, KestDRNode::DRNode::getLocalNodeId()),
                           KestDRCore::SqliteCondition(PlanIdColumnCondition(column))));
    }
    std::vector<KestDR::DRPlan> plans;
    if (!SelectPlans(condition, plans)) {
        std::cout << "Failed to list plan" << std::endl;
        return 0;
    }
    for (size_t i = 0; i < plans.size(); ++i) {
        std::cout << "plan " << i << ": " << std::endl << " ";
        // The result is not used: an invalid plan leaves only its "plan N:" heading, and the
        // numbering goes on.
        PrintPlan(plans[i]);
    }
    return 0;
}

int PlanGet(const Words &words) {
    if (words.count() != 1) return -1;
    // An empty id is caught before the lookup. It gives a message and 0, whereas a wrong word
    // count gives -1.
    if (words[1].empty()) {
        std::cerr << "empty planId" << std::endl;
        return 0;
    }
    if (!PrintPlan(KestDR::PlanAPI::GetPlan(words[1])))
        std::cerr << "[" << words[1] << "] is invalid" << std::endl;
    return 0;
}

int PlanGetByName(const Words &words) {
    if (words.count() != 2) return -1;
    const std::string typeWord = words[1];
    const std::string name = words[2];
    if (name.empty()) {
        std::cerr << "empty name" << std::endl;
        return 0;
    }
    const int type = ToTargetType(typeWord);
    if (!IsKnownTargetType(type)) {
        std::cerr << "Invalid target type: " << typeWord << std::endl;
        return -1;
    }
    // The manager belongs to this function. From here on, failures are handled in else branches
    // rather than by returning, so that the one delete at the end is reached on every path.
    Replication::ProtectedTargetManager *manager =
        Replication::ProtectedTargetManager::Create(type);
    if (manager == nullptr) {
        std::cerr << "Failed to create target of [" << typeWord << "]" << std::endl;
        return 0;
    }
    std::string targetId;
    // The plan table is searched by target id, so the name must be resolved first. Without an id
    // no plan query is made, and the manager's own error is printed.
    if (!manager->GetTargetIdByName(name, targetId)) {
        std::cerr << "Failed to get target id by name [" << name << "] with type [" << typeWord
                  << "] with err[" << JsonExt::toString(manager->GetErr()) << "]" << std::endl;
    } else {
        std::vector<KestDR::DRPlan> plans;
        // Both type and id are compared, so a target of another type with the same id does not
        // match.
        if (!SelectPlans(KestDRCore::SqliteAnd(KestDRCore::SqliteEqual("target_type", type),
                                               KestDRCore::SqliteEqual("target_id", targetId)),
                         plans)) {
            std::cout << "Failed to list plan" << std::endl;
        } else {
            for (const KestDR::DRPlan &plan : plans)
                if (PrintPlan(plan)) std::cout << "---" << std::endl;
        }
    }
    delete manager;
    return 0;
}

int PlanCanDo(const Words &words) {
    if (words.count() != 1) return -1;
    const KestDR::DRPlan plan = KestDR::PlanAPI::GetPlan(words[1]);
    // Must run before the checker cache is created and printed, so that the checks can rest on
    // site data that was brought up to date where needed.
    KestDR::Cache::UpdatePlanSitesIfNeed({plan}, false);
    KestDR::Cache::PlanCheckerCache cache(plan);
    PrintCache(cache, {"main_site", "dr_site"});
    return 0;
}

int PlanConnStatus(const Words &words) {
    if (words.count() < 1) return -1;
    // Built from the plan id alone: the plan is not loaded, so this function does not test whether
    // it exists.
    KestDR::Cache::PlanConnStatusCache cache(words[1]);
    PrintCache(cache, {});
    return 0;
}

int PlanListSnapshot(const Words &words) {
    if (words.count() < 1) return -1;
    const KestDR::DRPlan plan = KestDR::PlanAPI::GetPlan(words[1]);
    // If no target can be created, nothing is printed and the result is still 0.
    ProtectedTarget *target =
        ProtectedTarget::CreateTarget(plan.GetTargetType(), plan.GetTargetId());
    if (target != nullptr) {
        std::vector<KestDR::Operation::Snapshot> snapshots;
        target->ListSnapshots(snapshots);
        for (const auto &snapshot : snapshots) std::cout << snapshot.ToStr() << std::endl;
        KestDR::Operation::Snapshot last;
        // The latest snapshot is asked of the target separately, not picked from the list above.
        // This line is printed even when the list is empty.
        target->GetLastestSnapshot(last);
        std::cout << "the last snapshot: [" << last.ToStr() << "]" << std::endl;
    }
    ProtectedTarget::DeleteTarget(target);
    return 0;
}

int PlanListTest(const Words &words) {
    if (words.count() != 1) return -1;
    const KestDR::DRPlan plan = KestDR::PlanAPI::GetPlan(words[1]);
    // A test copy stays on the unit that made it, whatever role a switchover
    // gave that unit since: this unit's own, then the other site's.
    std::vector<KestDR::TestInfo> infos = KestDR::PlanAPI::ListTestTasks(words[1]);
    // These are added to the same list, so one numbering runs over both sites: two local copies
    // and one from the other site print as [0], [1] and [2]. The index does not tell which site a
    // copy is on.
    for (const KestDR::TestInfo &info : KestDR::Operation::OtherSiteTestCopies(plan))
        infos.push_back(info);
    for (size_t i = 0; i < infos.size(); ++i)
        std::cout << "[" << i << "]:" << JsonExt::toString(TestInfoToJson(infos[i])) << std::endl;
    return 0;
}

int PlanSyncInfo(const Words &words) {
    if (words.count() < 1) return -1;
    KestDR::PlanSyncReporter reporter(words[1]);
    KestDR::SyncReport report;
    // The report is printed only if it could be read; otherwise the message names the plan, and
    // the result is 0 in both cases.
    if (reporter.ReadReport(report))
        std::cout << JsonExt::toString(report.ToResponse()) << std::endl;
    else
        std::cout << "Failed to read report of plan " << words[1] << std::endl;
    return 0;
}

// The common failure end of the two add_pending actions. It returns 0, so a caller must read the
// printed text, not the result, to tell failure from success; even a wrong word count ends here
// rather than in -1.
int SomeFailure() {
    std::cout << "some failure occured" << std::endl;
    return 0;
}

// Adds the snapshot to the plan's pending list: "success", or the failure.
int AddPending(const std::string &planId, const KestDR::Operation::Snapshot &snapshot) {
    KestDR::PendingSnapReporter reporter(planId);
    if (reporter.Add(snapshot)) {
        std::cout << "success" << std::endl;
        return 0;
    }
    std::cout << "Failed to add snapshot" << std::endl;
    return SomeFailure();
}

int PlanAddPendingSnapByName(const Words &words) {
    if (words.count() != 2) return SomeFailure();
    const KestDR::DRPlan plan = KestDR::PlanAPI::GetPlan(words[1]);
    Replication *task = Replication::CreateTask(plan);
    ProtectedTarget *target =
        ProtectedTarget::CreateTarget(plan.GetTargetType(), plan.GetTargetId());
    // Either one may be missing while the other exists, so both are handed back before leaving.
    // The task serves only for this test: a plan without one gets no pending snapshot.
    if (task == nullptr || target == nullptr) {
        ProtectedTarget::DeleteTarget(target);
        Replication::DeleteTask(task);
        return SomeFailure();
    }
    KestDR::Operation::Snapshot snapshot;
    // Fills a local object, which is why the target and the task can be released before the
    // snapshot is examined. A name that is not found shows up in the IsValid test below.
    target->GetSnapshot(words[2], snapshot);
    ProtectedTarget::DeleteTarget(target);
    Replication::DeleteTask(task);
    if (!snapshot.IsValid()) {
        std::cout << "not a valid snapshot" << JsonExt::toString(snapshot.ToJson()) << std::endl;
        return SomeFailure();
    }
    return AddPending(words[1], snapshot);
}

int PlanAddPendingSnapByTime(const Words &words) {
    if (words.count() != 2) return SomeFailure();
    const uint32_t time = ToUInt32Truncated(words[2]);
    // Shows the number after conversion, so a word that was changed by it can be noticed before
    // the snapshot is added.
    std::cout << "create time " << time << std::endl;
    KestDR::Operation::Snapshot snapshot;
    // Only the creation time is set. Unlike the variant by name, nothing is looked up on the
    // target and IsValid is not asked, so the time need not belong to an existing snapshot.
    snapshot.SetCreateTime(time);
    return AddPending(words[1], snapshot);
}

int PlanListPendingSnaps(const Words &words) {
    if (words.count() != 1) return -1;
    KestDR::PendingSnapReporter reporter(words[1]);
    std::vector<KestDR::Operation::Snapshot> snapshots;
    if (!reporter.List(snapshots)) {
        std::cout << "Failed to list pending snapshots" << std::endl;
        return -1;
    }
    std::cout << "Number of snapshots to send: " << snapshots.size() << std::endl;
    for (const auto &snapshot : snapshots) std::cout << snapshot.ToStr() << std::endl;
    // Three results: -1 if the list could not be read, 1 if it is empty, and 0 if something is
    // waiting. With three pending snapshots it prints the count and three lines, then returns 0.
    return snapshots.empty() ? 1 : 0;
}

// Serves the queries that send one plan id and a list of extra fields. The builder is passed in,
// so info and get_by_webapi differ only in that function and in their fields.
int SendOne(const Words &words,
            KestDRCore::Request (*build)(const std::string &, const std::vector<std::string> &),
            const std::vector<std::string> &fields) {
    if (words.count() != 1) return -1;
    return SendRequest(build(words[1], fields));
}

}  // namespace

Json::Value TestInfoToJson(const KestDR::TestInfo &info) {
    // Created as an object from the start, so the result is a JSON object rather than null before
    // any member is set.
    Json::Value json(Json::objectValue);
    json["target_id"] = info.GetTargetId();
    json["target_name"] = info.GetTargetName();
    json["snapshot"] = info.GetSnapshot().ToJson();
    return json;
}

// Returns false only when no name matches, and result is then untouched, which lets PlanCommand go
// on with its own actions. A matched query returns true even if it failed, with the failure in
// result. Short forms such as "g", "gn" and "gw" share the branch of their long names.
bool PlanQueryCommand(const std::string &action, const Words &words, int &result) {
    if (action == "list")
        result = PlanList(words);
    else if (action == "can_do")
        result = PlanCanDo(words);
    else if (action == "listw")
        result = SendRequest(OpAPI::PlanListAPI(GetPlanAdditionalFields()));
    else if (action == "info")
        result = SendOne(words, OpAPI::PlanInfoAPI,
                         {"sync_policy", "retention_policy", "target_snapshots"});
    else if (action == "get" || action == "g")
        result = PlanGet(words);
    else if (action == "get_by_name" || action == "gn")
        result = PlanGetByName(words);
    else if (action == "get_by_webapi" || action == "gw")
        result = SendOne(words, OpAPI::PlanGetAPI, GetPlanAdditionalFields());
    else if (action == "list_snapshot")
        result = PlanListSnapshot(words);
    else if (action == "sync_info")
        result = PlanSyncInfo(words);
    else if (action == "conn_status")
        result = PlanConnStatus(words);
    else if (action == "list_test")
        result = PlanListTest(words);
    else if (action == "add_pending_snap_by_name")
        result = PlanAddPendingSnapByName(words);
    else if (action == "add_pending_snap_by_time")
        result = PlanAddPendingSnapByTime(words);
    else if (action == "list_pending_snaps")
        result = PlanListPendingSnaps(words);
    else
        return false;
    return true;
}

}  // namespace KestDRTool
