// The one step that every logged or reported request text passes: secrets
// ("password", "otpcode", "session", the host's "sid", also inside a relayed
// "webapi" request, at any depth) are replaced by "***".
#pragma once

#include <json/json.h>

#include <string>

#include "kestdrcore/request.h"

namespace KestDRNode {

Json::Value RedactSecrets(const Json::Value &value);
// The request's JSON form, redacted.
Json::Value RedactedRequest(const KestDRCore::Request &request);
// Compact text of RedactedRequest.
std::string RedactedRequestText(const KestDRCore::Request &request);
// What a log line may show of a session id: its first few characters.
std::string SessionPrefix(const std::string &session);

}  // namespace KestDRNode
