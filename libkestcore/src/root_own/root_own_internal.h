// What the root's-own rules share: the test of a directory's status and the
// cause of a refusal in words for the log.
#pragma once

#include <sys/stat.h>

namespace kestcore {

// Log and error-record name of the rules.
constexpr char kRootOwnSource[] = "root_own";

// Null when st is a directory of root's own, else why it is not.
const char *notRootDirCause(const struct stat &st);
// Null when st is a file of root's own (flags as WLIBCRootFileIsOwn), else
// why it is not.
const char *notRootFileCause(const struct stat &st, int flags);

}  // namespace kestcore
