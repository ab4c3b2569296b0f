// Why an operation of the tool failed: the errno behind it (0 when the
// stream or the caller was at fault) and a message for the log.
#pragma once

#include <cerrno>
#include <string>

namespace TidewellBtrfs {

struct Failure {
    int error = 0;
    std::string message;
};

// Records the failure and gives false, so callers can `return fail(...)`.
inline bool fail(Failure &failure, int error, const std::string &message) {
    failure.error = error;
    failure.message = message;
    return false;
}

// The volume being full (or the quota spent) is the one failure the callers
// tell apart.
constexpr int kExitNoSpace = 28;

inline int exitCodeFor(const Failure &failure) {
    return (failure.error == ENOSPC || failure.error == EDQUOT) ? kExitNoSpace : 1;
}

}  // namespace TidewellBtrfs
