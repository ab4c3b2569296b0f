// One web API request: API name, version, method, parameters, and how a
// sender should carry it (response time-out, encryption, upload file).
// A request is valid once it has an API name, a method and a version >= 1.
#pragma once

#include <json/json.h>

#include <string>

namespace KestDRCore {

class Request {
public:
    // Seconds a sender waits for the answer when the builder set nothing.
    static constexpr int DEFAULT_TIMEOUT = 300;

    Request();
    Request(const std::string &api, int version, const std::string &method,
            const Json::Value &params = Json::Value());
    // From the form `toJson` gives; members of the wrong type keep their defaults.
    explicit Request(const Json::Value &json);

    void setAPI(const std::string &api) { api_ = api; }
    void setVersion(int version) { version_ = version; }
    void setMethod(const std::string &method) { method_ = method; }
    void setEncryptRequired(bool required) { encryptRequired_ = required; }
    void setTimeout(int seconds) { timeout_ = seconds; }
    void setUploadFile(const std::string &name, const std::string &path);

    // Sets one parameter. Null parameters become an object first; false when
    // the parameters hold something other than an object.
    bool addParam(const std::string &key, const Json::Value &value);
    // Merges the members of an object into the parameters (later wins).
    bool addParam(const Json::Value &object);

    const std::string &getAPI() const { return api_; }
    int getVersion() const { return version_; }
    const std::string &getMethod() const { return method_; }
    const Json::Value &getParams() const { return params_; }
    int getTimeout() const { return timeout_; }
    bool isEncryptRequired() const { return encryptRequired_; }
    const std::string &getUploadName() const { return uploadName_; }
    const std::string &getUploadPath() const { return uploadPath_; }

    bool isValid() const;
    Json::Value toJson() const;
    // Compact JSON text of `toJson`.
    std::string toStr() const;

private:
    std::string api_;
    int version_ = 0;
    std::string method_;
    Json::Value params_;
    int timeout_ = DEFAULT_TIMEOUT;
    bool encryptRequired_ = false;
    std::string uploadName_;
    std::string uploadPath_;
};

}  // namespace KestDRCore
