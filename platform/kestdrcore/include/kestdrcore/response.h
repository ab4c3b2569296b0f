// The answer of a web API method, in the one envelope that every road uses
// (the one-shot runner's output, the HTTP host's body, a sender's result):
//
//   success: {"success": true,  "data": D, "additional": A}
//   failure: {"success": false, "error": {"code": N, "data": E}}
//
// "data", "additional" and the error's "data" are left out when null. A
// response is invalid until it holds such an envelope; an invalid response is
// no success and answers ERR_NO_ANSWER as its code, so a failure can never
// read as code 0.
#pragma once

#include <json/json.h>

#include <string>

namespace KestDRCore {

class Response {
public:
    // Error code of a response that holds no answer (nothing set, or text
    // that is not an envelope).
    static constexpr int ERR_NO_ANSWER = 100;

    Response();
    explicit Response(const Json::Value &envelope);

    static Response Success(const Json::Value &data = Json::Value(),
                            const Json::Value &additional = Json::Value());
    static Response Error(int code, const Json::Value &data = Json::Value());

    // Loads an answer; false (and the response invalid) when it is not an envelope.
    bool setResp(const Json::Value &envelope);
    bool setResp(const std::string &text);

    // Builders for the side that answers.
    void setSuccess(const Json::Value &data = Json::Value());
    void setError(int code, const Json::Value &data = Json::Value());
    // Only a success carries an additional part; false on anything else.
    bool setAdditional(const Json::Value &additional);

    bool isValid() const { return valid_; }
    bool isSuccess() const;
    int getErrCode() const;
    Json::Value getErrMsg() const;
    Json::Value getData() const;
    Json::Value getAdditional() const;
    bool hasDataField(const std::string &key) const;
    Json::Value getDataField(const std::string &key) const;
    // A string field as it is, a number or bool in its plain text, an array
    // or object as compact JSON, and "" for null or a missing field.
    std::string getDataFieldtoStr(const std::string &key) const;

    // What the response holds: the envelope, or whatever was given to
    // `setResp` when that was not one (a string for unparsable text).
    const Json::Value &toJson() const { return held_; }
    std::string toStr() const;

private:
    const Json::Value *dataField(const std::string &key) const;

    Json::Value held_;
    bool valid_ = false;
};

}  // namespace KestDRCore
