/*
 * Holds one API call and hands its parameters to the handler with their type checked. Each typed
 * getter looks its parameter up with find and passes it to the shared template read, which settles
 * presence, type and validator in that order. Problems are reported inside the returned parameter,
 * not by an exception.
 */
#include "webapi/api_request.h"

#include <cstdlib>
#include <utility>

namespace KEST {

namespace {

// Reads one parameter: `typeOk` tells whether the JSON value has the type,
// `convert` takes it out (only called after typeOk said yes).
template <typename T, typename TypeOk, typename Convert>
APIParameter<T> read(const Json::Value *value, APIRequest::PARAM_NECESSITY necessity,
                     bool (*validator)(const T &), TypeOk typeOk, Convert convert) {
    // The validator is not asked about a missing value; only a required parameter is refused for
    // being absent.
    if (value == nullptr) {
        return APIParameter<T>(T{}, false, necessity == APIRequest::PARAM_REQUIRED);
    }
    // A wrong type is refused for optional parameters too, and the parameter then carries an empty
    // T instead of the caller's value.
    if (!typeOk(*value)) return APIParameter<T>(T{}, true, true);
    T converted = convert(*value);
    bool refused = validator != nullptr && !validator(converted);
    return APIParameter<T>(std::move(converted), true, refused);
}

}  // namespace

// Only the variable's presence counts, so an empty value also gives true.
bool APIRequest::FromHostClient() { return getenv("REMOTE_ADDR") != nullptr; }

std::string APIRequest::CallerSessionKey() {
    const char *key = getenv(kCallerSessionKeyVariable);
    // A std::string must not be built from a null pointer, so an unset variable gives the same
    // result as an empty one.
    return key != nullptr ? key : "";
}

APIRequest::APIRequest(std::string api, int version, std::string method, Json::Value params,
                       std::string user)
    : api_(std::move(api)),
      version_(version),
      method_(std::move(method)),
      params_(std::move(params)),
      user_(std::move(user)) {
    // Anything but an object, null included, becomes an empty object, because JsonCpp's member
    // search accepts no arrays or scalars.
    if (!params_.isObject()) params_ = Json::Value(Json::objectValue);
}

// An explicit JSON null counts as absent. The pointer leads into params_ and is valid only as long
// as this request.
const Json::Value *APIRequest::find(const std::string &name) const {
    const Json::Value *v = params_.find(name.data(), name.data() + name.size());
    if (v == nullptr || v->isNull()) return nullptr;
    return v;
}

APIParameter<std::string> APIRequest::GetAndCheckString(const std::string &name,
                                                        PARAM_NECESSITY necessity,
                                                        Validator<std::string> validator) const {
    // The type test matters because asString would also turn a number into text; here 5 is refused
    // and "5" passes.
    return read<std::string>(
        find(name), necessity, validator, [](const Json::Value &v) { return v.isString(); },
        [](const Json::Value &v) { return v.asString(); });
}

APIParameter<int> APIRequest::GetAndCheckInt(const std::string &name, PARAM_NECESSITY necessity,
                                             Validator<int> validator) const {
    // JsonCpp's isInt goes by value: 5.0 passes, while 5.5, 2147483648 and "5" are refused.
    return read<int>(
        find(name), necessity, validator, [](const Json::Value &v) { return v.isInt(); },
        [](const Json::Value &v) { return v.asInt(); });
}

APIParameter<bool> APIRequest::GetAndCheckBool(const std::string &name, PARAM_NECESSITY necessity,
                                               Validator<bool> validator) const {
    return read<bool>(
        find(name), necessity, validator, [](const Json::Value &v) { return v.isBool(); },
        [](const Json::Value &v) { return v.asBool(); });
}

APIParameter<Json::Value> APIRequest::GetAndCheckObject(const std::string &name,
                                                        PARAM_NECESSITY necessity,
                                                        Validator<Json::Value> validator) const {
    return read<Json::Value>(
        find(name), necessity, validator, [](const Json::Value &v) { return v.isObject(); },
        [](const Json::Value &v) { return v; });
}

APIParameter<Json::Value> APIRequest::GetAndCheckArray(const std::string &name,
                                                       PARAM_NECESSITY necessity,
                                                       Validator<Json::Value> validator) const {
    // Only the array itself is checked; the types of its elements are left to the validator or the
    // handler.
    return read<Json::Value>(
        find(name), necessity, validator, [](const Json::Value &v) { return v.isArray(); },
        [](const Json::Value &v) { return v; });
}

}  // namespace KEST
