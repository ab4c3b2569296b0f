// Texts of the library's values as log lines show them.
#pragma once

#include <string>

#include "json_ext.h"
#include "kestdrcore/err_recorder.h"
#include "kestdrcore/response.h"
#include "kestdrnode/conn.h"
#include "kestdrnode/redact.h"

namespace KestDRNode {

inline std::string ConnText(const Conn &conn) { return JsonExt::toString(conn.toJson()); }
inline std::string ErrText(const KestDRCore::ErrRecorder &err) {
    return JsonExt::toString(err.GetErr());
}
// An answer as a log line may show it (a relayed answer may carry secrets).
inline std::string ResponseText(const KestDRCore::Response &response) {
    return JsonExt::toString(RedactSecrets(response.toJson()));
}

}  // namespace KestDRNode
