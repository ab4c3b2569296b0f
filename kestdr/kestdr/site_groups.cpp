// The "ms" (main site) and "ds" (DR site) groups: this unit's half of a
// plan's site steps, and whether they may run now.
#include <iostream>
#include <new>

#include "commands.h"
#include "json_ext.h"
#include "kestdrcore/uuid.h"
#include "kestdrnode/dr_node.h"

namespace KestDRTool {

namespace {

using CheckerAPI = KestDR::Checker::WebAPI;
using OpAPI = KestDR::Operation::WebAPI;
using PlanIdBuilder = KestDRCore::Request (*)(const std::string &);

// Both create commands put this same mode into the plan, and no word of the command line changes
// it.
constexpr int kScheduleMode = 2;
// Both sites send this same status with a reprotect request, so the two wrappers below stay in
// step.
constexpr unsigned int kReprotectOPStatus = 128;
// MainSiteSync sets this as the description in the snapshot meta it sends.
const char kMainSiteSyncDesc[] = "By kestdr binary (MainSiteSync webAPI)";

// Pairs an action word with the function that builds its request. A builder takes the plan id and
// nothing else, so an API that needs more arguments gets a small wrapper.
struct PlanIdAction {
    const char *action;
    PlanIdBuilder builder;
};

// Actions that send one request built from the plan id alone.
int RunPlanIdAction(const PlanIdAction *begin, const PlanIdAction *end, const std::string &action,
                    const Words &words, bool &known) {
    for (const PlanIdAction *a = begin; a != end; ++a) {
        if (action != a->action) continue;
        // Set before the words are counted: "ms so" without a plan id is a known action used
        // badly, and must not be answered with "no this plan action".
        known = true;
        if (words.count() < 1) return -1;
        return SendRequest(a->builder(words[1]));
    }
    // Callers test known first, so the -1 below is not used for an unknown action.
    known = false;
    return -1;
}

// Fills in a null Json::Value for the second argument, so that the function fits the one-argument
// PlanIdBuilder type.
KestDRCore::Request MainSiteSo(const std::string &planId) {
    return OpAPI::MainSiteSwitchoverAPI(planId, Json::Value());
}
KestDRCore::Request MainSiteReprotect(const std::string &planId) {
    return OpAPI::MainSiteReprotectAPI(planId, kReprotectOPStatus);
}
KestDRCore::Request DRSiteReprotect(const std::string &planId) {
    return OpAPI::DRSiteReprotectAPI(planId, kReprotectOPStatus);
}

// The plain entries fit PlanIdBuilder as they are. Actions with more words or an in-process
// checker, such as "can_so", are not listed here because MainSiteCommand handles them before it
// looks at this table.
const PlanIdAction kMainSiteActions[] = {
    {"can_edit", CheckerAPI::MainSiteEditCheckerAPI},
    {"can_sync", CheckerAPI::MainSiteSyncCheckerAPI},
    {"can_failover", CheckerAPI::MainSiteFailoverCheckerAPI},
    {"can_reprotect", CheckerAPI::MainSiteReprotectCheckerAPI},
    {"so", MainSiteSo},
    {"reprotect", MainSiteReprotect},
    {"unsync_size", OpAPI::MainSiteUnsyncSizeAPI},
};

// The DR site's counterpart, searched by DRSiteCommand after its own handlers. Here "can_so" is a
// plain request, while on the main site it runs in process.
const PlanIdAction kDRSiteActions[] = {
    {"can_so", CheckerAPI::DRSiteSwitchoverCheckerAPI},
    {"can_edit", CheckerAPI::DRSiteEditCheckerAPI},
    {"can_export", CheckerAPI::DRSiteExportCheckerAPI},
    {"can_import", CheckerAPI::DRSiteImportCheckerAPI},
    {"can_sync", CheckerAPI::DRSiteSyncCheckerAPI},
    {"can_failover", CheckerAPI::DRSiteFailoverCheckerAPI},
    {"can_reprotect", CheckerAPI::DRSiteReprotectCheckerAPI},
    {"reprotect", DRSiteReprotect},
};

// "ms can_create" and "ds can_create": the creation checker of that site.
int SiteCanCreate(const Words &words, bool mainSite) {
    // The count must be exact: a type and five more words. The type comes first on the command
    // line but fifth in the constructors.
    if (words.count() != 6) return -1;
    const int type = ToTargetType(words[1]);
    // The two checkers are different classes, so one arm is cast to the base pointer to give the
    // conditional a common type. Without the cast it would not compile.
    KestDR::DROperation *checker =
        mainSite ? static_cast<KestDR::DROperation *>(
                       new (std::nothrow) KestDR::Checker::MainSiteCreateChecker(
                           words[2], words[3], words[4], words[5], type, words[6]))
                 : new (std::nothrow) KestDR::Checker::DRSiteCreateChecker(
                       words[2], words[3], words[4], words[5], type, words[6]);
    return RunOperation(checker);
}

// Unlike the "can_" entries of the table, this reads the plan on this unit and runs the checker in
// process, so a failed check prints its error and still returns 0.
int MainSiteCanSo(const Words &words) {
    if (words.count() < 1) return -1;
    const KestDR::DRPlan plan = KestDR::PlanAPI::GetPlan(words[1]);
    return RunOperation(new (std::nothrow) KestDR::Checker::MainSiteSwitchoverChecker(plan));
}

// Words in order: solution type, target type, DR site, target id, two words passed on as they are,
// and two for the credentials. This unit becomes the main site, so its own id is read from the
// node and not from a word.
int MainSiteCreate(const Words &words) {
    if (words.count() != 8) return -1;
    KestDR::DRPlan plan;
    plan.SetSolutionType(ToSolutionType(words[1]));
    plan.SetTargetType(ToTargetType(words[2]));
    // The new plan's id is made here and goes out with the request, so every run of the command
    // asks for a different plan.
    plan.SetPlanId(KestDRCore::GenerateUUID());
    plan.SetMainSite(KestDRNode::DRNode::getLocalNodeId());
    plan.SetDRSite(words[3]);
    plan.SetTargetId(words[4]);
    plan.SetScheduleMode(kScheduleMode);
    const KestDR::PlanCredInfo cred(words[7], words[8]);
    return SendRequest(OpAPI::MainSiteCreateAPI(plan, words[5], words[6], cred));
}

int MainSiteEdit(const Words &words) {
    if (words.count() < 3) return -1;
    // Minutes that ParseRepeatMin refuses do not stop the command: the request then goes out with
    // a null policy. The tests rely on this for "7", which does not divide 60.
    const Json::Value policy = BuildSyncPolicy(ParseRepeatMin(words[2]), words.flag(3));
    return SendRequest(OpAPI::MainSiteEditAPI(words[1], policy));
}

int MainSiteSync(const Words &words) {
    if (words.count() < 3) return -1;
    const bool data = words.flag(2);
    const bool conf = words.flag(3);
    // With neither part asked for, no request is sent and the result is 0. "TRUE" and "1" do not
    // count as true, so they end here as well.
    if (!data && !conf) {
        std::cout << "nothing to sync of plan [" << words[1] << "]" << std::endl;
        return 0;
    }
    KestDR::Operation::SnapshotMeta meta;
    meta.SetDesc(kMainSiteSyncDesc);
    const KestDR::DataSyncParam dataParam(data, false, true, false, meta);
    const KestDR::SyncParam param(conf, data, dataParam);
    return SendRequest(OpAPI::MainSiteSyncAPI(words[1], param));
}

// The mirror of MainSiteCreate: this unit is the DR site and words[3] names the main site. It
// takes six words, none of them for credentials.
int DRSiteCreate(const Words &words) {
    if (words.count() != 6) return -1;
    KestDR::DRPlan plan;
    plan.SetSolutionType(ToSolutionType(words[1]));
    plan.SetPlanId(KestDRCore::GenerateUUID());
    plan.SetMainSite(words[3]);
    plan.SetDRSite(KestDRNode::DRNode::getLocalNodeId());
    plan.SetTargetId(words[5]);
    plan.SetTargetType(ToTargetType(words[2]));
    plan.SetScheduleMode(kScheduleMode);
    return SendRequest(OpAPI::DRSiteCreateAPI(plan, words[4], words[6]));
}

int DRSiteSo(const Words &words) {
    if (words.count() < 2) return -1;
    const int value = ToInt32(words[2]);
    // Refused before the cast, which would turn -1 into 4294967295. Zero passes, and so does a
    // word that is no number, since ToInt32 reads it as 0.
    if (value < 0) return -1;
    return SendRequest(OpAPI::DRSiteSwitchoverAPI(words[1], static_cast<unsigned int>(value),
                                                  Json::Value(), KestDR::AsyncSchedulePolicy()));
}

int DRSiteFailover(const Words &words) {
    if (words.count() < 1) return -1;
    // The snapshot is looked up here and printed ahead of the request, so the "Restore version"
    // line comes before "req:". An empty name is still sent.
    const std::string snapshot = GetFailoverSnapshot(words[1]);
    std::cout << "Restore version: [" << snapshot << "]" << std::endl;
    return SendRequest(OpAPI::DRSiteFailoverAPI(words[1], snapshot, Json::Value()));
}

int DRSiteEdit(const Words &words) {
    if (words.count() < 6) return -1;
    Json::Value retention(Json::objectValue);
    retention["isEnabled"] = true;
    retention["policyType"] = 1;
    const char *const counts[] = {"hourly", "daily", "weekly", "monthly", "yearly"};
    // Word 1 is the plan id, so the counts start at word 2: i = 0 puts words[2] into "hourly" and
    // i = 4 puts words[6] into "yearly". The order of the array is thus the order of the command
    // line.
    for (int i = 0; i < 5; ++i) retention[counts[i]] = ToInt32(words[i + 2]);
    return SendRequest(OpAPI::DRSiteEditAPI(words[1], retention));
}

int DRSiteCreateTargetName(const Words &words) {
    if (words.count() < 2) return -1;
    return SendRequest(OpAPI::DRSiteCreateTargetNameAPI(words[1], ToTargetType(words[2])));
}

int DRSiteListTest(const Words &words) {
    if (words.count() != 1) return -1;
    // Made an array from the start, so that a plan without tests prints [] and not null.
    Json::Value list(Json::arrayValue);
    for (const KestDR::TestInfo &info : KestDR::PlanAPI::ListTestTasks(words[1]))
        list.append(TestInfoToJson(info));
    std::cout << JsonExt::toString(list) << std::endl;
    return 0;
}

int DRSiteTest(const Words &words) {
    if (words.count() != 3) return -1;
    return SendRequest(OpAPI::DRSiteTestFailoverAPI(words[1], words[2], words[3], Json::Value()));
}

// One word deletes the data by default; a second word decides it instead, and a third names a
// single target. With fewer than three words the target list goes out empty.
int DRSiteCleanTest(const Words &words) {
    if (words.count() < 1 || words.count() > 3) return -1;
    const bool dataDeleted = words.count() == 1 ? true : words.flag(2);
    std::vector<std::string> targets;
    if (words.count() == 3) targets.push_back(words[3]);
    return SendRequest(OpAPI::DRSiteCleanupTestFailoverAPI(words[1], targets, dataDeleted));
}

// The "ms" and "ds" groups share this answer; its -1 marks a bad command line.
int NoSuchAction() {
    std::cout << "no this plan action" << std::endl;
    return -1;
}

}  // namespace

// Actions with their own handler are tried first, then the table. The known flag is needed because
// -1 is also the result of a listed action that lacks its plan id.
int MainSiteCommand(const std::string &action, const Words &words) {
    if (action == "can_create") return SiteCanCreate(words, true);
    if (action == "can_so") return MainSiteCanSo(words);
    if (action == "create") return MainSiteCreate(words);
    if (action == "edit") return MainSiteEdit(words);
    if (action == "sync") return MainSiteSync(words);
    if (action == "help") return PrintMainSiteHelp();
    bool known = false;
    const int result = RunPlanIdAction(std::begin(kMainSiteActions), std::end(kMainSiteActions),
                                       action, words, known);
    return known ? result : NoSuchAction();
}

int DRSiteCommand(const std::string &action, const Words &words) {
    if (action == "can_create") return SiteCanCreate(words, false);
    if (action == "create") return DRSiteCreate(words);
    if (action == "so") return DRSiteSo(words);
    if (action == "failover") return DRSiteFailover(words);
    if (action == "edit") return DRSiteEdit(words);
    if (action == "create_target_name") return DRSiteCreateTargetName(words);
    if (action == "list_test") return DRSiteListTest(words);
    if (action == "test") return DRSiteTest(words);
    if (action == "clean_test") return DRSiteCleanTest(words);
    if (action == "help") return PrintDRSiteHelp();
    bool known = false;
    const int result =
        RunPlanIdAction(std::begin(kDRSiteActions), std::end(kDRSiteActions), action, words, known);
    // Reading the result before known would hide the "no this plan action" line for an unknown
    // word.
    return known ? result : NoSuchAction();
}

}  // namespace KestDRTool
