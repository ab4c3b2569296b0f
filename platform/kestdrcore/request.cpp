/*
 * Holds one API call and turns it into JSON and back under the same member names. Construction
 * from JSON reports no error, so isValid() is the way to learn whether api, method and version are
 * usable. Parameters may be any JSON type until addParam() is called, which needs an object.
 */
#include "kestdrcore/request.h"

#include "json_ext.h"

namespace KestDRCore {

namespace {

const char *const kApi = "api";
const char *const kVersion = "version";
const char *const kMethod = "method";
const char *const kParams = "params";
const char *const kTimeout = "timeout";
const char *const kEncrypt = "encrypt_required";
const char *const kUploadName = "upload_name";
const char *const kUploadPath = "upload_path";

}  // namespace

Request::Request() = default;

Request::Request(const std::string &api, int version, const std::string &method,
                 const Json::Value &params)
    : api_(api), version_(version), method_(method), params_(params) {}

Request::Request(const Json::Value &json) {
    JsonExt::getString(json, kApi, api_);
    JsonExt::getInt(json, kVersion, version_);
    JsonExt::getString(json, kMethod, method_);
    // isMember() may only be asked of an object or null, hence the isObject() test before it. The
    // parameters are taken over whatever their type.
    if (json.isObject() && json.isMember(kParams)) params_ = json[kParams];
    JsonExt::getInt(json, kTimeout, timeout_);
    JsonExt::getBool(json, kEncrypt, encryptRequired_);
    JsonExt::getString(json, kUploadName, uploadName_);
    JsonExt::getString(json, kUploadPath, uploadPath_);
}

void Request::setUploadFile(const std::string &name, const std::string &path) {
    uploadName_ = name;
    uploadPath_ = path;
}

bool Request::addParam(const std::string &key, const Json::Value &value) {
    // Null means no parameters yet and becomes an object; an array or a scalar is refused and
    // stays as it was.
    if (params_.isNull()) params_ = Json::Value(Json::objectValue);
    if (!params_.isObject()) return false;
    params_[key] = value;
    return true;
}

bool Request::addParam(const Json::Value &object) {
    if (!object.isObject()) return false;
    if (params_.isNull()) params_ = Json::Value(Json::objectValue);
    if (!params_.isObject()) return false;
    // Members overwrite those of the same name: {"a":1,"b":2} merged with {"b":3} gives
    // {"a":1,"b":3}.
    for (auto it = object.begin(); it != object.end(); ++it) params_[it.name()] = *it;
    return true;
}

bool Request::isValid() const { return !api_.empty() && !method_.empty() && version_ >= 1; }

// Every field is written, even one still at its default, so unset parameters appear as a null
// member.
Json::Value Request::toJson() const {
    Json::Value json(Json::objectValue);
    json[kApi] = api_;
    json[kVersion] = version_;
    json[kMethod] = method_;
    json[kParams] = params_;
    json[kTimeout] = timeout_;
    json[kEncrypt] = encryptRequired_;
    json[kUploadName] = uploadName_;
    json[kUploadPath] = uploadPath_;
    return json;
}

std::string Request::toStr() const { return JsonExt::toString(toJson()); }

}  // namespace KestDRCore
