// The "plan" group's operations: create, delete, the syncs, the schedule,
// export and import, the role changes, test failovers, the "can_" checkers,
// poll tasks, operation profiles and the reset of every plan.
#include <cctype>
#include <iostream>
#include <new>

#include "commands.h"
#include "json_ext.h"
#include "kestdrnode/dr_node.h"

namespace KestDRTool {

namespace {

using KestDR::Checker::WebAPI;
using OpAPI = KestDR::Operation::WebAPI;
using CheckerBuilder = KestDRCore::Request (*)(const std::string &);

// The snapshot description that PlanSync uses when no second word is given.
const char kPlanSyncDesc[] = "By kestdr binary (PlanSync webAPI)";
// PlanSchedSync hands this to GetSyncSnapshotDescription together with the plan id, so scheduled
// snapshots do not carry the manual sync's text.
const char kSchedSyncPrefix[] = "Replication by scheduler";
constexpr int kScheduleMode = 2;
// 127 is binary 1111111, seven set bits, one for each day of the week.
constexpr int kAllWeekDays = 127;

// Shared by every row of kCheckers: needs at least the plan id, ignores words after it, and
// returns what SendRequest returns.
int PlanRunChecker(const Words &words, CheckerBuilder builder) {
    if (words.count() < 1) return -1;
    return SendRequest(builder(words[1]));
}

struct CheckerAction {
    const char *action;
    CheckerBuilder builder;
};

// PlanCommand walks this table, so a new checker needs only a row, as long as its builder takes
// just the plan id. can_reprotect is handled apart because its checker also needs a node id.
const CheckerAction kCheckers[] = {
    {"can_sync", WebAPI::PlanSyncCheckerAPI},
    {"can_so", WebAPI::PlanSwitchoverCheckerAPI},
    {"can_failover", WebAPI::PlanFailoverCheckerAPI},
    {"can_commit_failover", WebAPI::PlanCommitFailoverCheckerAPI},
    {"can_undo_failover", WebAPI::PlanUndoFailoverCheckerAPI},
    {"can_edit", WebAPI::PlanEditCheckerAPI},
    {"can_export", WebAPI::PlanExportCheckerAPI},
    {"can_import", WebAPI::PlanImportCheckerAPI},
    {"can_delete", WebAPI::PlanDeleteCheckerAPI},
    {"can_test", WebAPI::PlanTestFailoverCheckerAPI},
    {"can_clean_test", WebAPI::PlanCleanupTestFailoverCheckerAPI},
};

// A new plan carries the 15-minute schedule in a disabled policy.
KestDR::AsyncSchedulePolicy CreationPolicy() {
    KestDR::Schedule schedule;
    schedule.SetRepeatMin(15);
    schedule.SetRepeatWeekDays(kAllWeekDays);
    schedule.SetDailyRepeatType(0);
    KestDR::AsyncSchedulePolicy policy;
    policy.SetEnabled(schedule);
    policy.SetNotifyTimeInMin(1);
    policy.SetIsAppAware(false);
    // Must stay after SetEnabled, the call that hands the schedule to the policy. In the other
    // order the enabling call would come last, and a new plan would not start out disabled.
    policy.SetDisabled();
    return policy;
}

int PlanCreate(const Words &words) {
    if (words.count() != 7 && words.count() != 8) return -1;
    KestDR::DRPlan plan;
    plan.SetSolutionType(ToSolutionType(words[1]));
    plan.SetTargetType(ToTargetType(words[2]));
    plan.SetScheduleMode(kScheduleMode);
    plan.SetTargetId(words[3]);
    plan.SetDRSite(words[4]);
    // The main site is always the unit on which the command runs; only the DR site is taken from
    // the words.
    plan.SetMainSite(KestDRNode::DRNode::getLocalNodeId());
    // Prints the plan as it was filled in, before the request is sent, so the output shows the
    // input even when the creation fails.
    std::cout << JsonExt::toString(plan.ToJson()) << std::endl;
    const Json::Value policy = CreationPolicy().ToResponse();
    return SendRequest(OpAPI::PlanCreateAPI(plan, words[5], policy, words[6], words[7], ""));
}

// Reads the optional flag word i into flag; false (after saying so) when it
// is not a flag word.
bool ReadFlagWord(const Words &words, int i, bool &flag) {
    // A missing word is not an error: flag keeps the default that the caller put in it.
    if (words.count() < i) return true;
    if (!ParseBool(words[i])) {
        std::cout << words[i] << " is not bool" << std::endl;
        return false;
    }
    // ParseBool only decides whether the word is acceptable. The value comes from this comparison,
    // so an accepted word other than "true" gives false.
    flag = words[i] == "true";
    return true;
}

int PlanDelete(const Words &words, bool forced) {
    if (words.count() < 1 || words.count() > 3) {
        std::cout << "argc: " << words.count() << std::endl;
        return -1;
    }
    // The defaults keep the data but include the remote side. With "delete p1 true" the count is
    // 2, so dataDeleted becomes true and remoteDeleted stays true.
    bool dataDeleted = false;
    bool remoteDeleted = true;
    // The || stops at the first bad word, so at most one complaint is printed, and nothing is
    // created or run.
    if (!ReadFlagWord(words, 2, dataDeleted) || !ReadFlagWord(words, 3, remoteDeleted)) return -1;
    // The two branches create different classes, so one is cast to the base pointer to give the
    // conditional a common type. With nothrow, a failed allocation passes a null pointer to
    // RunOperation instead of throwing.
    KestDR::DROperation *op =
        forced ? static_cast<KestDR::DROperation *>(
                     new (std::nothrow)
                         KestDR::Operation::PlanForceDelete(words[1], dataDeleted, remoteDeleted))
               : new (std::nothrow)
                     KestDR::Operation::PlanDelete(words[1], dataDeleted, remoteDeleted, true);
    return RunOperation(op);
}

int PlanSync(const Words &words) {
    if (words.count() < 1) return -1;
    // The stored policy supplies the defaults for encryption and application awareness, so a
    // manual sync follows the plan's schedule settings unless the words override them.
    const KestDR::AsyncSchedulePolicy policy = GetPlanSchedulePolicy(words[1]);
    std::string desc = kPlanSyncDesc;
    bool locked = false;
    bool sendEncrypted = policy.IsSendEncrypted();
    bool appAware = policy.IsAppAware();
    // The words are positional, and each is applied only if present. "sync p1 nightly true" has
    // three: the description is "nightly", the snapshot is locked, and the last two settings still
    // come from the policy. To give the fifth word, all those before it must be given.
    if (words.count() >= 2) desc = words[2];
    if (words.count() >= 3) locked = words.flag(3);
    if (words.count() >= 4) sendEncrypted = words.flag(4);
    if (words.count() >= 5) appAware = words.flag(5);
    const KestDR::DataSyncParam param(true, false, true, sendEncrypted,
                                      KestDR::Operation::SnapshotMeta(desc, locked, appAware, ""));
    return SendRequest(OpAPI::PlanSyncAPI(words[1], param));
}

int PlanSchedSync(const Words &words) {
    if (words.count() != 1) return -1;
    const KestDR::AsyncSchedulePolicy policy = GetPlanSchedulePolicy(words[1]);
    KestDR::Operation::SnapshotMeta meta("", false, policy.IsAppAware(), "");
    // The description depends on the plan, so the meta is built with an empty one and completed
    // here, before param is constructed from it.
    meta.SetDesc(KestDR::Utils::GetSyncSnapshotDescription(words[1], kSchedSyncPrefix));
    const KestDR::DataSyncParam param(true, true, false, policy.IsSendEncrypted(), meta);
    return SendRequest(OpAPI::PlanSyncAPI(words[1], param));
}

int PlanSendPendingSnaps(const Words &words) {
    if (words.count() != 2) return -1;
    const KestDR::AsyncSchedulePolicy policy = GetPlanSchedulePolicy(words[1]);
    // Sends a default SnapshotMeta, with no description or lock setting of its own. Only the
    // encryption setting is taken from the plan's policy.
    const KestDR::DataSyncParam param(true, words.flag(2), false, policy.IsSendEncrypted(),
                                      KestDR::Operation::SnapshotMeta());
    return SendRequest(OpAPI::PlanSyncAPI(words[1], param));
}

int PlanEdit(const Words &words) {
    if (words.count() < 3) return -1;
    // A minute word that ParseRepeatMin refuses becomes -1, for which BuildSyncPolicy returns a
    // null value. The edit request is still sent, carrying that null policy.
    const Json::Value policy = BuildSyncPolicy(ParseRepeatMin(words[2]), words.flag(3));
    return SendRequest(OpAPI::PlanEditAPI(words[1], policy));
}

int PlanFailover(const Words &words) {
    if (words.count() < 1) return -1;
    // May be empty, for example when this unit does not hold the DR role. The request is sent all
    // the same, with the empty name.
    const std::string snapshot = GetFailoverSnapshot(words[1]);
    return SendRequest(OpAPI::PlanFailoverAPI(words[1], snapshot, Json::Value(), words.flag(2)));
}

int PlanCleanTest(const Words &words) {
    if (words.count() < 1 || words.count() > 3) return -1;
    // With the plan id alone the test data is deleted; once a second word is given, that word
    // decides. "clean_test p1 false t1" keeps the data and names the single target t1, while fewer
    // than three words leave the target list empty.
    const bool dataDeleted = words.count() == 1 ? true : words.flag(2);
    std::vector<std::string> targets;
    if (words.count() == 3) targets.push_back(words[3]);
    return SendRequest(OpAPI::PlanCleanupTestFailoverAPI(words[1], targets, dataDeleted));
}

int PrintSiteCheck(const std::string &planId, const std::string &nodeId, const char *site) {
    std::cout << "check " << site << " site: [" << nodeId << "]" << std::endl;
    return SendRequest(WebAPI::PlanReprotectCheckerAPI(planId, nodeId));
}

int PlanCanReprotect(const Words &words) {
    if (words.count() < 1) return -1;
    const KestDR::DRPlan plan = KestDR::PlanAPI::GetPlan(words[1]);
    // Each site's checker gets that site's node id. Both checks run whatever the first one
    // returns, and the command itself ends with 0.
    PrintSiteCheck(words[1], plan.GetMainSiteId(), "main");
    PrintSiteCheck(words[1], plan.GetDRSiteId(), "dr");
    return 0;
}

int OpProfileValue(const std::string &word) {
    static const struct {
        const char *word;
        int value;
    } table[] = {
        {"create", KestDR::DR_OP_CREATE},
        {"delete", KestDR::DR_OP_DELETE},
        {"edit", KestDR::DR_OP_EDIT},
        {"sync", KestDR::DR_OP_SYNC},
        {"switchover", KestDR::DR_OP_SWITCHOVER},
        {"failover", KestDR::DR_OP_FAILOVER},
        {"testfailover", KestDR::DR_OP_TESTFAILOVER},
        {"cleanup_testfailover", KestDR::DR_OP_CLEANUP_TESTFAILOVER},
        {"reprotect", KestDR::DR_OP_REPROTECT},
        {"export", KestDR::DR_OP_EXPORT},
        {"import", KestDR::DR_OP_IMPORT},
        {"stop", KestDR::DR_OP_STOP},
    };
    // The match is exact and case-sensitive. An unknown word gives 0, and get_op_profile sends
    // that 0 in its request instead of refusing the word.
    for (const auto &entry : table)
        if (word == entry.word) return entry.value;
    return 0;
}

// The actions that send one request built from the plan id and, for some,
// the words after it; known tells whether the action is one of them.
int PlanRequestAction(const std::string &action, const Words &words, bool &known) {
    // Set first so that every early return below counts as a recognised action. A -1 with known
    // true means a wrong word count; only falling through to the end, where known is cleared,
    // means that the action does not exist.
    known = true;
    const int n = words.count();
    if (action == "export" || action == "import") {
        if (n != 2) return -1;
        return SendRequest(action == "export" ? OpAPI::PlanExportAPI(words[1], words[2])
                                              : OpAPI::PlanImportAPI(words[1], words[2]));
    }
    if (action == "stop") {
        if (n != 1) return -1;
        return SendRequest(OpAPI::PlanStopAPI(words[1]));
    }
    if (action == "so") {
        if (n < 1) return -1;
        return SendRequest(OpAPI::PlanSwitchoverAPI(words[1], Json::Value()));
    }
    if (action == "commit_failover" || action == "undo_failover" || action == "refresh") {
        if (n < 1) return -1;
        if (action == "commit_failover") return SendRequest(OpAPI::PlanCommitFailoverAPI(words[1]));
        if (action == "undo_failover") return SendRequest(OpAPI::PlanUndoFailoverAPI(words[1]));
        return SendRequest(OpAPI::PlanRefreshAPI(words[1]));
    }
    if (action == "reprotect") {
        if (n < 2) return -1;
        return SendRequest(OpAPI::PlanReprotectAPI(words[1], words[2]));
    }
    if (action == "failback") {
        if (n != 2) return -1;
        return SendRequest(OpAPI::PlanFailbackAPI(words[1], words[2]));
    }
    if (action == "test") {
        if (n != 3) return -1;
        return SendRequest(OpAPI::PlanTestFailoverAPI(words[1], words[2], words[3], Json::Value()));
    }
    if (action == "get_poll_task") {
        if (n != 1) return -1;
        // The request's own result is dropped: once the word count is right, this action returns
        // 0, unlike its neighbours, which pass on what SendRequest returns.
        SendRequest(OpAPI::PlanGetPollTaskAPI(words[1]));
        return 0;
    }
    if (action == "get_op_profile") {
        if (n != 1) return -1;
        return SendRequest(OpAPI::PlanGetOPProfileAPI(OpProfileValue(words[1])));
    }
    known = false;
    return -1;
}

}  // namespace

KestDR::AsyncSchedulePolicy GetPlanSchedulePolicy(const std::string &planId) {
    // The handler lives only for this call, so the policy is returned by value. The sync actions
    // and PrintPlan both read the policy through here.
    KestDR::AsyncSchedHandler handler(planId);
    return handler.GetPolicy();
}

// The latest snapshot of the copy that the plan received: a newer one that
// came into the copy's snapshot directory otherwise is never restored.
std::string GetFailoverSnapshot(const std::string &planId) {
    const KestDR::DRPlan plan = KestDR::PlanAPI::GetPlan(planId);
    // Only the unit in the DR role gets a snapshot name; any other role gives an empty string
    // without a message.
    if (plan.GetRole() != KestDR::DR_ROLE_DR_SITE) return std::string();
    const std::string version = KestDR::Operation::PlanFailoverSnapshot(plan);
    // Only a share target is reported as lacking a snapshot. For other target types the empty
    // string is returned silently, so callers must expect it.
    if (version.empty() && plan.GetTargetType() == KestDR::DR_TARGET_SHARE)
        std::cout << "Failed to get last snapshot" << std::endl;
    return version;
}

int ParseRepeatMin(const std::string &text) {
    // Anything but the digits 0 to 9, including a sign or a space, is refused here without a
    // message.
    for (char c : text)
        if (c < '0' || c > '9') return -1;
    const int value = ToInt32(text);
    // The zero test comes first and guards the modulo below from dividing by zero.
    if (value != 0 && KestDR::Schedule::IsMin(value)) {
        // The interval must fit evenly into an hour: 15 passes because 60 % 15 is 0, while 45
        // leaves 15 and is refused even if IsMin accepts it.
        if (60 % value == 0) return value;
        std::cout << text << " is not divided by 60." << std::endl;
        return -1;
    }
    std::cout << "Invalid min: " << value << std::endl;
    return -1;
}

Json::Value BuildSyncPolicy(int minutes, bool sendEncrypted) {
    // Takes in the -1 that ParseRepeatMin gives for a refused text. Each failure in this function
    // prints its own message and returns a null JSON value, so a caller can tell it from a real
    // policy.
    if (minutes <= 0) {
        std::cout << "no repeated in min" << std::endl;
        return Json::Value();
    }
    KestDR::Schedule schedule;
    if (!schedule.SetRepeatMin(minutes)) {
        std::cout << "Bad repeated min [" << minutes << "]" << std::endl;
        return Json::Value();
    }
    schedule.SetRepeatWeekDays(kAllWeekDays);
    schedule.SetDailyRepeatType(0);
    KestDR::AsyncSchedulePolicy policy;
    if (!policy.SetEnabled(schedule)) {
        std::cout << "Bad Policy: " << policy.ToStr() << std::endl;
        return Json::Value();
    }
    // Set once the policy has accepted the schedule, and before ToResponse turns the policy into
    // the JSON that is sent.
    policy.SetIsSendEncrypted(sendEncrypted);
    return policy.ToResponse();
}

int PlanCommand(const std::string &action, const Words &words) {
    int result = -1;
    // The queries are tried first, so an action name handled there hides the same name below. When
    // the call returns false, result still holds -1 and the search goes on through the operations,
    // the checker table, and last PlanRequestAction.
    if (PlanQueryCommand(action, words, result)) return result;
    if (action == "create") return PlanCreate(words);
    if (action == "delete" || action == "force_delete")
        return PlanDelete(words, action == "force_delete");
    if (action == "sync") return PlanSync(words);
    if (action == "schedsync") return PlanSchedSync(words);
    if (action == "send_pending_snaps") return PlanSendPendingSnaps(words);
    if (action == "edit") return PlanEdit(words);
    if (action == "failover") return PlanFailover(words);
    if (action == "clean_test") return PlanCleanTest(words);
    if (action == "can_reprotect") return PlanCanReprotect(words);
    for (const CheckerAction &checker : kCheckers)
        if (action == checker.action) return PlanRunChecker(words, checker.builder);
    if (action == "reset") {
        // Takes no plan id and asks for no confirmation: the word "reset" alone starts the forced
        // deletion of the plans.
        ForceDeleteAllPlans(true, true);
        return 0;
    }
    if (action == "help") return PrintPlanHelp();
    bool known = false;
    result = PlanRequestAction(action, words, known);
    // known, not result, decides here, since -1 is also the answer to a recognised action with the
    // wrong number of words.
    if (known) return result;
    std::cout << "no this plan action" << std::endl;
    return -1;
}

}  // namespace KestDRTool
