// What the root's-own rules share: the test of a directory's status and the
// cause of a refusal in words for the log.
#pragma once

#include <sys/stat.h>

namespace kestcore {

// Log and error-record name of the rules.
constexpr char kRootOwnSource[] = "root_own";

// Null when st is a directory of root's own, else why it is not.
const char *notRootDirCause(const struct stat &st, int flags = 0);
// 1 when the status of path (a link not followed) has no cause against it,
// else 0 with the cause logged (absence is no cause: nothing is logged);
// the error record is set on 0.
int statusIsOwn(const char *path, const char *kind, const char *(*cause)(const struct stat &, int),
                int flags);

// Null when st is a file of root's own (flags as WLIBCRootFileIsOwn), else
// why it is not.
const char *notRootFileCause(const struct stat &st, int flags);

}  // namespace kestcore
