// The groups that read this unit's node identity and credentials, its volumes
// and LUNs, a plan's retention and retention lock, clear DR snapshots, and
// print the package's status and the texts of DR error codes.
#include <iostream>

#include "commands.h"
#include "json_ext.h"
#include "kestdrnode/node_db.h"
#include "kestdrnode/sender.h"
#include "tool_log.h"

namespace KestDRTool {

namespace {

// Names the API for each request that VolumeRequest builds; the version and the method are set
// there as well.
const char kVolumeAPI[] = "KEST.Core.Storage.Volume";

// Runs a request on this unit and prints only the answer, compact.
void PrintAnswer(const KestDRCore::Request &request) {
    // The answer is printed whatever its outcome, and nothing is returned to the caller. The
    // callers in this file therefore end with result 0 even when the answer itself reports an
    // error.
    std::cout << JsonExt::toString(KestDRNode::BaseSender::run(request).toJson()) << std::endl;
}

KestDRCore::Request VolumeRequest(const std::string &method) {
    KestDRCore::Request request;
    request.setAPI(kVolumeAPI);
    request.setVersion(1);
    request.setMethod(method);
    return request;
}

int VolumeList() {
    KestDRCore::Request request = VolumeRequest("list");
    // Asks for one page: it starts at entry 0, holds at most 1000 entries, and no second request
    // follows.
    request.addParam("offset", 0);
    request.addParam("limit", 1000);
    request.addParam("location", "internal");
    PrintAnswer(request);
    return 0;
}

int VolumeGet(const Words &words) {
    // Words are counted from 1 here: words[1] is the first word after the action, and count() is
    // also the index of the last one.
    if (words.count() != 1) return 0;
    KestDRCore::Request request = VolumeRequest("get");
    request.addParam("volume_path", words[1]);
    PrintAnswer(request);
    KestDR::Utils::VolumeInfo info;
    // The second line of output comes from the local volume lookup, not from the web API, so the
    // two views of the same path can be compared.
    KestDR::Utils::GetVolumeInfo(words[1], info);
    std::cout << JsonExt::toString(info.ToJson()) << std::endl;
    return 0;
}

void RetentionLockUpdate(const std::string &planId) {
    // Zero means success. The outcome is only printed, so one plan's failure neither stops the
    // update_all loop nor changes the command's result.
    if (KestDR::UpdateRetentionLockToTarget(planId) == 0)
        std::cout << "Retention lock updated for plan " << planId << "." << std::endl;
    else
        std::cout << "Failed to update retention lock for plan " << planId << "." << std::endl;
}

int RetentionLockUpdateAll(const Words &words) {
    if (words.count() != 0) return -1;
    KestDRCore::SelectCommand select;
    // No condition is set, so the select covers the whole plan table. The rows are all read into
    // memory before the first plan is updated.
    select.SetTable(KestDR::PlanSqliteTable());
    select.SelectAll();
    std::vector<KestDRCore::SqliteValueList> rows;
    KestDRCore::SqliteDB db = KestDR::DBHandler::GetDBHandler();
    if (!db.SelectRecords(select, rows)) {
        KESTDR_ERR("RetentionLockUpdateAll", "Failed to get plans when updating retention lock");
        return 0;
    }
    for (const auto &row : rows) {
        KestDR::DRPlan plan;
        plan.FromSqliteValues(row);
        RetentionLockUpdate(plan.GetPlanId());
    }
    return 0;
}

int SnapshotClearAll(const Words &words) {
    if (words.count() != 1) return -1;
    const int type = ToTargetType(words[1]);
    // Only target types 1 to 3 go on to the factory. An unusable word gives -1, while a failure
    // after this point is written to stderr and gives 0.
    if (type < 1 || type > 3) return -1;
    // This function owns the manager and must delete it. The single path after the null test does
    // so, and a new early return would have to do it too.
    auto *manager = KestDR::Operation::Replication::ProtectedTargetManager::Create(type);
    if (manager == nullptr) {
        std::cerr << "Invalid target manager of " << type << std::endl;
        return 0;
    }
    // The number in this message is the target type, not a count: for type 2 it reads "Some 2
    // snapshots".
    if (!manager->ClearAllSnapshots())
        std::cerr << "Some " << type << " snapshots are not deleted successfully" << std::endl;
    delete manager;
    return 0;
}

}  // namespace

// Keeps the contract shared by the group handlers here: false means the action is unknown and
// result is untouched; true means it was handled and result holds the exit value. A failed listing
// still counts as handled, with 0.
bool NodeCommand(const std::string &action, const Words &, int &result) {
    if (action == "list") {
        std::vector<KestDRNode::DRNode> nodes;
        if (KestDRNode::DRNodeDB::List(nodes, KestDRNode::DRNodeDB::NODE_CRED)) {
            for (const KestDRNode::DRNode &node : nodes)
                std::cout << JsonExt::toString(node.toJson()) << std::endl;
        } else {
            std::cout << "Failed to list node" << std::endl;
        }
    } else if (action == "info") {
        std::cout << "node_id:" << KestDRNode::DRNode::getLocalNodeId() << std::endl;
        std::cout << "node_serial:" << KestDRNode::DRNode::getLocalSerial() << std::endl;
    } else {
        return false;
    }
    result = 0;
    return true;
}

bool VolumeCommand(const std::string &action, const Words &words, int &result) {
    if (action == "list")
        result = VolumeList();
    else if (action == "get")
        result = VolumeGet(words);
    else
        return false;
    return true;
}

bool LunCommand(const std::string &action, const Words &words, int &result) {
    if (action == "list") {
        PrintAnswer(KestDR::LUNWebAPI::LUNListAPI({"is_mapped", "status", "is_action_locked"}));
        result = 0;
    } else if (action == "get") {
        // A wrong word count still returns true from this handler, because the action was
        // recognised; only result carries the -1.
        if (words.count() != 1) {
            result = -1;
        } else {
            std::cout << JsonExt::toString(KestDR::Operation::Lun(words[1]).ToJson()) << std::endl;
            result = 0;
        }
    } else {
        return false;
    }
    return true;
}

bool RetentionCommand(const std::string &action, const Words &words, int &result) {
    if (action != "get") return false;
    if (words.count() < 1) {
        result = -1;
        return true;
    }
    // The request needs the target's id and type, not the plan id, so the plan is loaded first to
    // supply both.
    const KestDR::DRPlan plan = KestDR::PlanAPI::GetPlan(words[1]);
    SendRequest(
        KestDR::KestCoreAPI::KestDRRetentionPolicyGetAPI(plan.GetTargetId(), plan.GetTargetType()));
    result = 0;
    return true;
}

bool RetentionLockCommand(const std::string &action, const Words &words, int &result) {
    // Tested before the others because its rule on words is the opposite: update_all takes none,
    // while get and update need at least a plan id.
    if (action == "update_all") {
        result = RetentionLockUpdateAll(words);
        return true;
    }
    if (action != "get" && action != "update") return false;
    result = 0;
    if (words.count() < 1) {
        result = -1;
    } else if (action == "get") {
        KestDR::RetentionLockReporter reporter(words[1]);
        KestDR::RetentionLockReport report;
        reporter.ReadReport(report);
        // toStyledString gives indented output over several lines, unlike the compact JSON that
        // the other commands here print.
        std::cout << report.ToJson().toStyledString() << std::endl;
    } else {
        RetentionLockUpdate(words[1]);
    }
    return true;
}

bool SnapshotCommand(const std::string &action, const Words &words, int &result) {
    if (action != "clear_all") return false;
    result = SnapshotClearAll(words);
    return true;
}

bool PkgCommand(const std::string &action, const Words &, int &result) {
    if (action != "status") return false;
    PrintAnswer(KestDR::Utils::WebAPI::KestTideletPkgGetAPI({"status"}));
    std::cout << "ver:" << KestDR::Utils::GetLocalTidewellPkgVer() << std::endl;
    result = 0;
    return true;
}

bool ErrorCommand(const std::string &action, const Words &words, int &result) {
    if (action != "msg") return false;
    // Prints one text per code, in the order given. With no codes the loop does not run, and the
    // result is still 0.
    for (int i = 1; i <= words.count(); ++i)
        std::cout << KestDR::ERR::ToString(ToInt32(words[i])) << std::endl;
    result = 0;
    return true;
}

}  // namespace KestDRTool
