/*
 * Runs a request through the web API runner as "admin" and wraps the JSON output in a Response,
 * and judges whether a response can be used.
 */
#include "kestdrnode/node_error.h"
#include "kestdrnode/sender.h"
#include "webapi/api_runner.h"

namespace KestDRNode {

KestDRCore::Response BaseSender::run(const KestDRCore::Request &request) {
    KEST::APIRunner runner;
    Json::Value out;
    runner.Exec(out, request.getAPI(), request.getVersion(), request.getMethod(),
                request.getParams(), "admin");
    return KestDRCore::Response(out);
}

// An error answer is still usable, because the request was handled; only an invalid response or a
// refusal for missing privilege is not.
bool IsUsableResponse(const KestDRCore::Response &response) {
    return response.isValid() &&
           (response.isSuccess() || response.getErrCode() != kPeerNoPrivilege);
}

}  // namespace KestDRNode
