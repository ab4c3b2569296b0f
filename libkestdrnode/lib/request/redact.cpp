/*
 * Makes copies of JSON values and requests that can be shown in log lines and error details. A
 * recursive copy masks the members with known secret names and leaves its input untouched.
 * Requests marked as needing encryption are cut down to their api, version and method instead.
 */
#include "kestdrnode/redact.h"

#include "json_ext.h"

namespace KestDRNode {

namespace {

const char *const kSecretKeys[] = {"password", "passwd", "otpcode", "otp_code", "session", "sid"};
const int kMaxDepth = 64;

bool isSecretKey(const std::string &key) {
    for (const char *secret : kSecretKeys) {
        // The match is exact and case-sensitive: "sid" is masked, "SID" is not.
        if (key == secret) return true;
    }
    return false;
}

Json::Value redact(const Json::Value &value, int depth) {
    // Bounds the recursion on deeply nested input: the top value has depth 0, so depth 64 is still
    // copied and anything at depth 65 becomes "***".
    if (depth > kMaxDepth) return Json::Value("***");
    if (value.isObject()) {
        Json::Value out(Json::objectValue);
        for (const std::string &key : value.getMemberNames()) {
            const Json::Value &member = value[key];
            // A secret is masked whole, even if it is an object or array; a null one stays null,
            // which shows that no value was given.
            out[key] = isSecretKey(key) && !member.isNull() ? Json::Value("***")
                                                            : redact(member, depth + 1);
        }
        return out;
    }
    if (value.isArray()) {
        Json::Value out(Json::arrayValue);
        for (const Json::Value &item : value) out.append(redact(item, depth + 1));
        return out;
    }
    return value;
}

}  // namespace

Json::Value RedactSecrets(const Json::Value &value) { return redact(value, 0); }

Json::Value RedactedRequest(const KestDRCore::Request &request) {
    // A request that carries a secret shows no parameter at all: a list of
    // secret names would miss the next one.
    if (request.isEncryptRequired()) {
        Json::Value shown(Json::objectValue);
        shown["api"] = request.getAPI();
        shown["version"] = request.getVersion();
        shown["method"] = request.getMethod();
        return shown;
    }
    return RedactSecrets(request.toJson());
}

std::string RedactedRequestText(const KestDRCore::Request &request) {
    return JsonExt::toString(RedactedRequest(request));
}

// "abcdefgh" becomes "abcdef...", while a session of six characters or fewer, which the prefix
// would reveal whole, becomes as many asterisks.
std::string SessionPrefix(const std::string &session) {
    const size_t kShown = 6;
    if (session.size() <= kShown) return std::string(session.size(), '*');
    return session.substr(0, kShown) + "...";
}

}  // namespace KestDRNode
