/*
 * Keeps a handler's first answer, success or error, and only counts the later ones.
 */
#include "webapi/api_response.h"

namespace KEST {

void APIResponse::SetSuccess(const Json::Value &data) {
    if (answers_++ == 0) response_.setSuccess(data);
}

void APIResponse::SetError(int code, const Json::Value &data) {
    if (answers_++ == 0) response_.setError(code, data);
}

}  // namespace KEST
