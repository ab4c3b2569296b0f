// The request a handler receives: API name, version, method, parameters and
// the account that asked.
#pragma once

#include <json/json.h>

#include <string>

#include "webapi/api_parameter.h"

namespace KEST {

class APIRequest {
public:
    enum PARAM_NECESSITY { PARAM_REQUIRED = 0, PARAM_OPTIONAL = 1 };

    template <typename T>
    using Validator = bool (*)(const T &);

    APIRequest(std::string api, int version, std::string method, Json::Value params,
               std::string user);

    const std::string &GetAPIName() const { return api_; }
    int GetAPIVersion() const { return version_; }
    const std::string &GetAPIMethod() const { return method_; }
    const Json::Value &GetParams() const { return params_; }
    const std::string &GetLoginUserName() const { return user_; }
    // Whether the request came from a client of the web API host (a peer
    // unit or any other login over the network) rather than from a caller on
    // this unit through the runner: the host gives the worker of each call
    // its client's address ("REMOTE_ADDR"), which a local call does not have
    // unless it runs for such a client itself.
    static bool FromHostClient();
    // The key under which the unit's session store keeps the session that the
    // host's client presented (the hash of its id, never the id itself:
    // kestcgi/session_db.h), "" for a local caller: a method that acts on a
    // session named by its id tells the caller's own from another's.
    static std::string CallerSessionKey();
    static constexpr const char *kCallerSessionKeyVariable = "WEBAPI_SESSION_KEY";

    APIParameter<std::string> GetAndCheckString(const std::string &name, PARAM_NECESSITY necessity,
                                                Validator<std::string> validator) const;
    APIParameter<int> GetAndCheckInt(const std::string &name, PARAM_NECESSITY necessity,
                                     Validator<int> validator) const;
    APIParameter<bool> GetAndCheckBool(const std::string &name, PARAM_NECESSITY necessity,
                                       Validator<bool> validator) const;
    APIParameter<Json::Value> GetAndCheckObject(const std::string &name, PARAM_NECESSITY necessity,
                                                Validator<Json::Value> validator) const;
    APIParameter<Json::Value> GetAndCheckArray(const std::string &name, PARAM_NECESSITY necessity,
                                               Validator<Json::Value> validator) const;

private:
    // The parameter's JSON value, or null when absent (a JSON null counts as
    // absent).
    const Json::Value *find(const std::string &name) const;

    std::string api_;
    int version_;
    std::string method_;
    Json::Value params_;
    std::string user_;
};

}  // namespace KEST
