/*
 * Keeps one answer in held_, with valid_ telling whether it has the shape of an envelope. The
 * setters that replace the answer update both, and the getters consult valid_ before they go into
 * held_, which may be any JSON type when the answer is invalid. A success carries optional data
 * and additional members, a failure an error object with a code and optional data.
 */
#include "kestdrcore/response.h"

#include "json_ext.h"

namespace KestDRCore {

namespace {

const char *const kSuccess = "success";
const char *const kData = "data";
const char *const kAdditional = "additional";
const char *const kError = "error";
const char *const kCode = "code";

// A failure needs an error object with a code, so {"success":false} alone is not an envelope.
// getErrCode() relies on this and reads the code without a further check.
bool isEnvelope(const Json::Value &v) {
    bool success = false;
    if (!JsonExt::getBool(v, kSuccess, success)) return false;
    if (success) return true;
    Json::Value error;
    int code = 0;
    return JsonExt::getObject(v, kError, error) && JsonExt::getInt(error, kCode, code);
}

// Looks a member up without creating it. The pointer leads into the object passed in, so it must
// not outlive that object or a change to it.
const Json::Value *member(const Json::Value &object, const char *key) {
    if (!object.isObject()) return nullptr;
    return object.find(key, key + std::char_traits<char>::length(key));
}

}  // namespace

Response::Response() = default;

Response::Response(const Json::Value &envelope) { setResp(envelope); }

Response Response::Success(const Json::Value &data, const Json::Value &additional) {
    Response r;
    // This must come first, as setAdditional() refuses an answer that is not yet a success.
    r.setSuccess(data);
    r.setAdditional(additional);
    return r;
}

Response Response::Error(int code, const Json::Value &data) {
    Response r;
    r.setError(code, data);
    return r;
}

bool Response::setResp(const Json::Value &envelope) {
    held_ = envelope;
    valid_ = isEnvelope(envelope);
    return valid_;
}

bool Response::setResp(const std::string &text) {
    Json::Value parsed;
    if (!JsonExt::fromString(text, parsed)) {
        // Text that is not JSON is kept as a string value, so the raw answer stays available
        // through toStr().
        held_ = Json::Value(text);
        valid_ = false;
        return false;
    }
    return setResp(parsed);
}

void Response::setSuccess(const Json::Value &data) {
    held_ = Json::Value(Json::objectValue);
    held_[kSuccess] = true;
    // Null data is left out of the envelope; getData() answers null either way.
    if (!data.isNull()) held_[kData] = data;
    valid_ = true;
}

void Response::setError(int code, const Json::Value &data) {
    held_ = Json::Value(Json::objectValue);
    held_[kSuccess] = false;
    Json::Value error(Json::objectValue);
    error[kCode] = code;
    if (!data.isNull()) error[kData] = data;
    held_[kError] = error;
    valid_ = true;
}

bool Response::setAdditional(const Json::Value &additional) {
    if (!isSuccess()) return false;
    if (additional.isNull()) {
        held_.removeMember(kAdditional);
    } else {
        held_[kAdditional] = additional;
    }
    return true;
}

// valid_ is tested first because indexing a held_ that is an array or a string would be an error
// in JsonCpp.
bool Response::isSuccess() const { return valid_ && held_[kSuccess].asBool(); }

// Gives ERR_NO_ANSWER for an invalid answer, 0 for a success and otherwise the code from the
// envelope.
int Response::getErrCode() const {
    if (!valid_) return ERR_NO_ANSWER;
    if (isSuccess()) return 0;
    return held_[kError][kCode].asInt();
}

// The result is the data member of the error object, of any JSON type, and null when there is
// none.
Json::Value Response::getErrMsg() const {
    if (!valid_ || isSuccess()) return Json::Value();
    const Json::Value *data = member(held_[kError], kData);
    return data != nullptr ? *data : Json::Value();
}

Json::Value Response::getData() const {
    if (!isSuccess()) return Json::Value();
    const Json::Value *data = member(held_, kData);
    return data != nullptr ? *data : Json::Value();
}

Json::Value Response::getAdditional() const {
    if (!isSuccess()) return Json::Value();
    const Json::Value *additional = member(held_, kAdditional);
    return additional != nullptr ? *additional : Json::Value();
}

// Serves the three field getters below. The pointer leads into held_ and goes stale when the
// answer is next set.
const Json::Value *Response::dataField(const std::string &key) const {
    if (!isSuccess()) return nullptr;
    const Json::Value *data = member(held_, kData);
    if (data == nullptr || !data->isObject()) return nullptr;
    return data->find(key.data(), key.data() + key.size());
}

// A field stored as null counts as present here, while getDataField() answers null for both a null
// and a missing field.
bool Response::hasDataField(const std::string &key) const { return dataField(key) != nullptr; }

Json::Value Response::getDataField(const std::string &key) const {
    const Json::Value *field = dataField(key);
    return field != nullptr ? *field : Json::Value();
}

std::string Response::getDataFieldtoStr(const std::string &key) const {
    const Json::Value *field = dataField(key);
    if (field == nullptr || field->isNull()) return std::string();
    // asString() throws on arrays and objects, so these are serialised instead; a scalar such as 5
    // becomes "5".
    if (field->isArray() || field->isObject()) return JsonExt::toString(*field);
    return field->asString();
}

std::string Response::toStr() const { return JsonExt::toString(held_); }

}  // namespace KestDRCore
