// The one step that every logged or reported request text passes. A request
// that carries a secret (a password, one-time code, session or key: its
// builder marks it encrypt-required) shows only its API, version and method;
// in anything else, and in answers, the known secret names ("password",
// "otpcode", "session", the host's "sid", at any depth) read "***".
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
