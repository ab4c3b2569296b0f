#include "webapi/api_dispatcher.h"

#include <grp.h>
#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <exception>
#include <vector>

#include "webapi/api_error.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"

namespace KEST {

namespace {

// Switches the effective ids to a named user for the life of the object,
// keeping the real and saved ids, so that a handler can still raise its
// privilege and the framework can take it back.
class EffectiveUser {
public:
    explicit EffectiveUser(const std::string &name) {
        if (name == "root") {
            ok_ = true;
            return;
        }
        struct passwd pw, *found = nullptr;
        std::vector<char> buf(16384);
        if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
            return;
        int n = getgroups(0, nullptr);
        if (n < 0) return;
        groups_.resize(static_cast<size_t>(n));
        if (getgroups(n, groups_.data()) < 0) return;
        gid_t gid = pw.pw_gid;
        if (setgroups(1, &gid) != 0) return;
        switched_ = true;
        ok_ = setegid(pw.pw_gid) == 0 && seteuid(pw.pw_uid) == 0;
    }
    ~EffectiveUser() {
        if (!switched_) return;
        // Back to root first: only it may set the groups again.
        if (seteuid(0) != 0 || setegid(0) != 0 || setgroups(groups_.size(), groups_.data()) != 0)
            syslog(LOG_ERR, "%s:%d cannot restore the framework's ids", __FILE_NAME__, __LINE__);
    }
    EffectiveUser(const EffectiveUser &) = delete;
    EffectiveUser &operator=(const EffectiveUser &) = delete;

    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    bool switched_ = false;
    std::vector<gid_t> groups_;
};

}  // namespace

KestDRCore::Response APIDispatcher::Run(APIRegistry &registry, const std::string &api, int version,
                                        const std::string &method, const Json::Value &params,
                                        const std::string &user) {
    if (!params.isNull() && !params.isObject())
        return KestDRCore::Response::Error(WEBAPI_ERR_BAD_REQUEST);
    APIHandler handler = nullptr;
    const APIDescriptor *descriptor = nullptr;
    int code = registry.Find(api, version, method, handler, descriptor);
    if (code != 0) return KestDRCore::Response::Error(code);

    EffectiveUser as(descriptor->runAs);
    if (!as.ok()) {
        syslog(LOG_ERR, "%s:%d cannot run API [%s] as [%s]", __FILE_NAME__, __LINE__, api.c_str(),
               descriptor->runAs.c_str());
        return KestDRCore::Response::Error(WEBAPI_ERR_UNKNOWN);
    }
    APIRequest request(api, version, method, params, user);
    APIResponse response;
    try {
        handler(&request, &response);
    } catch (const std::exception &e) {
        syslog(LOG_ERR, "%s:%d handler of [%s] [%s] version %d threw: %s", __FILE_NAME__, __LINE__,
               api.c_str(), method.c_str(), version, e.what());
        return KestDRCore::Response::Error(WEBAPI_ERR_UNKNOWN);
    } catch (...) {
        syslog(LOG_ERR, "%s:%d handler of [%s] [%s] version %d threw", __FILE_NAME__, __LINE__,
               api.c_str(), method.c_str(), version);
        return KestDRCore::Response::Error(WEBAPI_ERR_UNKNOWN);
    }
    if (response.GetAnswerCount() != 1) {
        syslog(LOG_ERR, "%s:%d handler of [%s] [%s] version %d answered %d times", __FILE_NAME__,
               __LINE__, api.c_str(), method.c_str(), version, response.GetAnswerCount());
    }
    if (response.GetAnswerCount() == 0) return KestDRCore::Response::Error(WEBAPI_ERR_UNKNOWN);
    return response.GetResponse();
}

}  // namespace KEST
