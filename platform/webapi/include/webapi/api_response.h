// The answer a handler gives: one success with data, or one error code. The
// wire envelope is KestDRCore::Response's.
#pragma once

#include <json/json.h>

#include "kestdrcore/response.h"

namespace KEST {

class APIResponse {
public:
    // A request is answered once: the first answer holds, later ones are
    // counted (the framework reports them) but change nothing.
    void SetSuccess(const Json::Value &data = Json::Value());
    void SetError(int code, const Json::Value &data = Json::Value());

    int GetAnswerCount() const { return answers_; }
    // The answer as the envelope (an invalid response while none was given).
    const KestDRCore::Response &GetResponse() const { return response_; }

private:
    KestDRCore::Response response_;
    int answers_ = 0;
};

}  // namespace KEST
