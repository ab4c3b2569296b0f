/*
 * Loads the host's settings by laying a JSON object over the values the caller already holds. Load
 * reads the whole file, parses it, and runs each known member through a helper that leaves its
 * target alone when the member is absent. Checks that span several settings come last, on the
 * merged result, and only then does the caller's object change.
 */
#include "host_config.h"

#include <fstream>
#include <iterator>

#include "json_ext.h"
#include "webapi/api_validator.h"

namespace KEST {

namespace {

// Reads an optional int member; false when present and not an int in range.
bool optionalInt(const Json::Value &v, const char *key, int low, int high, int &out) {
    if (!v.isMember(key)) return true;
    int value = 0;
    if (!JsonExt::getInt(v, key, value) || value < low || value > high) return false;
    out = value;
    return true;
}

// An empty string is refused, though `out` may have been written by then; Load passes members of a
// scratch copy, so that never reaches its caller.
bool optionalString(const Json::Value &v, const char *key, std::string &out) {
    return !v.isMember(key) || (JsonExt::getString(v, key, out) && !out.empty());
}

}  // namespace

bool HostConfig::Load(const std::string &path, HostConfig &out) {
    std::ifstream in(path);
    // A file that exists but cannot be opened, for lack of permission say, also counts as missing.
    if (!in.is_open()) return true;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json::Value v;
    if (!JsonExt::fromString(text, v) || !v.isObject()) return false;
    HostConfig c = out;
    // The chain stops at the first bad member. Unknown names are not looked at, so a misspelt one
    // silently keeps its old value.
    bool ok = optionalInt(v, "http_port", 0, 65535, c.httpPort) &&
              optionalInt(v, "https_port", 0, 65535, c.httpsPort) &&
              optionalString(v, "certificate", c.certificate) &&
              optionalString(v, "private_key", c.privateKey) &&
              optionalInt(v, "session_timeout", 1, 30 * 24 * 3600, c.sessionTimeout) &&
              optionalInt(v, "max_body", 1024, 256 * 1024 * 1024, c.maxBody) &&
              optionalInt(v, "worker_timeout", 1, 24 * 3600, c.workerTimeout) &&
              optionalInt(v, "max_workers", 1, 1024, c.maxWorkers) &&
              optionalString(v, "module_dir", c.moduleDir) &&
              optionalInt(v, "max_logins", 1, 64, c.maxLogins) &&
              optionalInt(v, "login_delay_max", 1, 3600, c.loginDelayMax) &&
              optionalInt(v, "login_lock_after", 1, 1000, c.loginLockAfter) &&
              optionalInt(v, "login_lockout", 1, 30 * 24 * 3600, c.loginLockout) &&
              optionalInt(v, "max_connections", 2, 16384, c.maxConnections) &&
              optionalInt(v, "request_timeout", 1, 3600, c.requestTimeout) &&
              optionalInt(v, "min_body_rate", 1, 1024 * 1024 * 1024, c.minBodyRate) &&
              optionalInt(v, "body_memory", 1024, 1024 * 1024 * 1024, c.bodyMemory) &&
              optionalInt(v, "answer_timeout", 1, 3600, c.answerTimeout) &&
              optionalInt(v, "answer_backlog", 4096, 1024 * 1024 * 1024, c.answerBacklog) &&
              optionalInt(v, "trusted_answer_timeout", 1, 3600, c.trustedAnswerTimeout) &&
              optionalInt(v, "trusted_request_timeout", 1, 3600, c.trustedRequestTimeout) &&
              optionalInt(v, "notice_interval", 1, 24 * 3600, c.noticeInterval);
    if (!ok || (c.httpPort == 0 && c.httpsPort == 0)) return false;
    // Every body the host takes must fit in the room for bodies.
    if (c.bodyMemory < c.maxBody) return false;
    // Compared after merging: setting only `http_port` to 8443 collides with the default
    // `https_port` and is refused.
    if (c.httpPort != 0 && c.httpPort == c.httpsPort) return false;
    out = c;
    return true;
}

}  // namespace KEST
