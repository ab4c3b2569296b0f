/*
 * Sets an operation's error and returns false, so callers can fail in one statement.
 */
#include "kestdr/operation.h"

namespace KestDR {

bool DROperation::Fail(int code, const std::string &msg) {
    SetErr(code, msg.empty() ? Json::Value(ERR::ToMessage(code)) : Json::Value(msg));
    return false;
}

}  // namespace KestDR
