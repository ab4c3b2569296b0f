// KEST.DR.Node: what a peer asks of this unit as a DR node. "info" answers
// its node id, serial number and host name, and with "additional":
// ["timezone"] its time zone; "test_privilege" answers success to any
// caller the host lets through (the host refuses non-administrators);
// "test_connection" {"conns": [...]} answers the first of the given
// connections that answers the probe; "test_download_speed" {"url",
// "retries", "timeout"} answers {"speed"} of a download of the URL, with the
// caller's retries and time-out capped, so that a caller never holds a
// worker of the host for long.
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "kestdrnode/dr_node.h"
#include "kestdrnode/node.h"
#include "kestdrnode/sender.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"
#include "webapi/critical_section.h"

namespace KestOSNodeWebAPI {

const int kBadParameters = 101;
// The unit has no node id and cannot make one: the method could not run.
const int kNoNodeId = 100;
// None of the given connections answers.
const int kNoConnection = 522;
// The download gave no speed.
const int kNoSpeed = 100;
// The most a caller may ask of one download test: its time-out (seconds)
// and its retries; the whole test then ends within about a minute and a
// half, well below the host's limit for one call.
const int kMaxDownloadTimeout = 30;
const int kMaxDownloadRetries = 2;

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
        std::string nodeId, serial, hostName;
        {
            KEST_CRITICAL_SECTION(section);
            nodeId = KestDRNode::DRNode::getLocalNodeId();
            if (!nodeId.empty()) {
                serial = KestDRNode::DRNode::getLocalSerial();
                hostName = KestDRNode::DRNode::getLocalHostName();
            }
        }
        if (nodeId.empty()) {
            response->SetError(kNoNodeId);
            return;
        }
        Json::Value data(Json::objectValue);
        data["node_id"] = nodeId;
        data["serial"] = serial;
        data["hostname"] = hostName;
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

    static void TestConnection(KEST::APIRequest *request, KEST::APIResponse *response) {
        auto conns = request->GetAndCheckArray("conns", KEST::APIRequest::PARAM_REQUIRED, nullptr);
        if (conns.IsInvalid()) {
            response->SetError(kBadParameters);
            return;
        }
        for (const Json::Value &item : conns.Get()) {
            KestDRNode::Conn conn = KestDRNode::Conn::fromJson(item);
            if (!conn.isValid() || conn.isFarlink()) continue;
            bool connectable;
            {
                KEST_CRITICAL_SECTION(section);
                connectable = KestDRNode::BaseSender::IsConnectable(conn);
            }
            if (connectable) {
                response->SetSuccess(conn.toJson());
                return;
            }
        }
        response->SetError(kNoConnection);
    }

    static void TestDownloadSpeed(KEST::APIRequest *request, KEST::APIResponse *response) {
        auto url = request->GetAndCheckString("url", KEST::APIRequest::PARAM_REQUIRED, nullptr);
        auto retries =
            request->GetAndCheckInt("retries", KEST::APIRequest::PARAM_REQUIRED, nullptr);
        auto timeout =
            request->GetAndCheckInt("timeout", KEST::APIRequest::PARAM_REQUIRED, nullptr);
        if (url.IsInvalid() || retries.IsInvalid() || timeout.IsInvalid() || retries.Get() < 0 ||
            timeout.Get() <= 0 ||
            (url.Get().rfind("http://", 0) != 0 && url.Get().rfind("https://", 0) != 0)) {
            response->SetError(kBadParameters);
            return;
        }
        std::string speed;
        {
            KEST_CRITICAL_SECTION(section);
            speed = KestDRNode::Node().TestDownloadSpeed(
                url.Get(), std::min(retries.Get(), kMaxDownloadRetries),
                std::min(timeout.Get(), kMaxDownloadTimeout));
        }
        while (!speed.empty() && (speed.back() == '\n' || speed.back() == '\r')) speed.pop_back();
        if (speed.empty()) {
            response->SetError(kNoSpeed);
            return;
        }
        Json::Value data(Json::objectValue);
        data["speed"] = speed;
        response->SetSuccess(data);
    }
};

}  // namespace KestOSNodeWebAPI

namespace {

const APITableEntry gTable[] = {
    {"KEST.DR.Node", 1, "info", KestOSNodeWebAPI::NodeAPI::Info},
    {"KEST.DR.Node", 1, "test_privilege", KestOSNodeWebAPI::NodeAPI::TestPrivilege},
    {"KEST.DR.Node", 1, "test_connection", KestOSNodeWebAPI::NodeAPI::TestConnection},
    {"KEST.DR.Node", 1, "test_download_speed", KestOSNodeWebAPI::NodeAPI::TestDownloadSpeed},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
