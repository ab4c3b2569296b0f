// The error object that every sender, operation object and database handle
// carries: an int code (0 = no error) and a JSON message (null = none).
// Header-only, so that each library that uses it compiles its own copy.
#pragma once

#include <json/json.h>

#include <string>

namespace KestDRCore {

class ErrRecorder {
public:
    ErrRecorder() = default;
    ErrRecorder(const ErrRecorder &) = default;
    ErrRecorder &operator=(const ErrRecorder &) = default;

    // {"err_code": code, "err_code_str": text (only when not empty),
    //  "err_msg": message (only when not null)}
    virtual Json::Value GetErr() const {
        Json::Value err(Json::objectValue);
        err["err_code"] = errCode_;
        const std::string text = GetErrCodeStr(errCode_);
        if (!text.empty()) err["err_code_str"] = text;
        if (!errMsg_.isNull()) err["err_msg"] = errMsg_;
        return err;
    }

    // Subclasses that own a code table name their codes here.
    virtual std::string GetErrCodeStr(int /*code*/) const { return std::string(); }

    int GetErrCode() const { return errCode_; }
    const Json::Value &GetErrMsg() const { return errMsg_; }

    // Setting an error always sets both halves; the message is null unless given.
    void SetErr(int code, const Json::Value &msg = Json::Value()) {
        errCode_ = code;
        errMsg_ = msg;
    }
    void ClearErr() { SetErr(0); }

    // Deliberately not virtual: subclasses declare their own virtual destructor.
    ~ErrRecorder() = default;

private:
    int errCode_ = 0;
    Json::Value errMsg_;
};

}  // namespace KestDRCore
