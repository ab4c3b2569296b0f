// KEST.DR.Node: what a peer asks of this unit as a DR node. "info" answers
// its node id, serial number and host name, and with "additional":
// ["timezone"] its time zone; "test_privilege" answers success to any
// caller the host lets through (the host refuses non-administrators).
#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "kestdrnode/dr_node.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"

namespace KestOSNodeWebAPI {

const int kBadParameters = 101;
// The unit has no node id and cannot make one: the method could not run.
const int kNoNodeId = 100;

// The unit's time zone name ("UTC" when the system names none).
std::string TimeZone() {
    std::ifstream in("/etc/timezone");
    std::string zone;
    if (std::getline(in, zone) && !zone.empty()) return zone;
    char target[PATH_MAX] = {};
    ssize_t n = readlink("/etc/localtime", target, sizeof(target) - 1);
    const std::string marker = "zoneinfo/";
    std::string link(target, n > 0 ? static_cast<size_t>(n) : 0);
    size_t at = link.find(marker);
    if (at != std::string::npos) return link.substr(at + marker.size());
    return "UTC";
}

class NodeAPI {
public:
    static void Info(KEST::APIRequest *request, KEST::APIResponse *response) {
        auto additional =
            request->GetAndCheckArray("additional", KEST::APIRequest::PARAM_OPTIONAL, nullptr);
        if (additional.IsInvalid()) {
            response->SetError(kBadParameters);
            return;
        }
        std::string nodeId = KestDRNode::DRNode::getLocalNodeId();
        if (nodeId.empty()) {
            response->SetError(kNoNodeId);
            return;
        }
        Json::Value data(Json::objectValue);
        data["node_id"] = nodeId;
        data["serial"] = KestDRNode::DRNode::getLocalSerial();
        data["hostname"] = KestDRNode::DRNode::getLocalHostName();
        Json::Value extra(Json::objectValue);
        for (const Json::Value &item : additional.Get()) {
            if (item.isString() && item.asString() == "timezone") extra["timezone"] = TimeZone();
        }
        if (!extra.empty()) data["additional"] = extra;
        response->SetSuccess(data);
    }

    static void TestPrivilege(KEST::APIRequest *, KEST::APIResponse *response) {
        response->SetSuccess();
    }
};

}  // namespace KestOSNodeWebAPI

namespace {

const APITableEntry gTable[] = {
    {"KEST.DR.Node", 1, "info", KestOSNodeWebAPI::NodeAPI::Info},
    {"KEST.DR.Node", 1, "test_privilege", KestOSNodeWebAPI::NodeAPI::TestPrivilege},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
