#include "webapi/api_dispatcher.h"

#include <grp.h>
#include <pthread.h>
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

// Set while this process runs a handler as a service account.
bool gAsServiceAccount = false;

// Every child forked while a handler runs as a service account: a child of
// a privilege section (effective user 0) is wholly root, so that a program
// it runs sees no other real id and drops nothing; any other child keeps no
// saved id 0, so that nothing it runs can raise again.
void settleChildIds() {
    if (!gAsServiceAccount) return;
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (uid == 0) gid = 0;
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(127);
}

// Runs the handlers as a named account: real and effective ids are the
// account's and its group is the only one, while the saved ids stay 0, so
// that only a privilege section raises to user and group 0 again. The
// framework's own ids come back when the object ends.
class ServiceAccount {
public:
    explicit ServiceAccount(const std::string &name) {
        if (name == "root") {
            ok_ = true;
            return;
        }
        struct passwd pw, *found = nullptr;
        std::vector<char> buf(16384);
        if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
            return;
        // Only a root framework may hand the saved id 0 on.
        if (geteuid() != 0 || pw.pw_uid == 0) return;
        int n = getgroups(0, nullptr);
        if (n < 0) return;
        groups_.resize(static_cast<size_t>(n));
        if (getgroups(n, groups_.data()) < 0) return;
        static const bool registered = pthread_atfork(nullptr, nullptr, settleChildIds) == 0;
        if (!registered) return;
        gid_t gid = pw.pw_gid;
        if (setgroups(1, &gid) != 0) return;
        switched_ = true;
        ok_ = setresgid(gid, gid, 0) == 0 && setresuid(pw.pw_uid, pw.pw_uid, 0) == 0;
        gAsServiceAccount = ok_;
    }
    ~ServiceAccount() {
        if (!switched_) return;
        gAsServiceAccount = false;
        // User 0 first: only it may set the group and the groups again.
        if (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0 ||
            setgroups(groups_.size(), groups_.data()) != 0)
            syslog(LOG_ERR, "%s:%d cannot restore the framework's ids", __FILE_NAME__, __LINE__);
    }
    ServiceAccount(const ServiceAccount &) = delete;
    ServiceAccount &operator=(const ServiceAccount &) = delete;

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

    ServiceAccount as(descriptor->runAs);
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
