/*
 * Looks for a carriage return or newline in a value; null counts as having neither.
 */
#include <string.h>

#include "cluster_internal.h"

namespace kestcluster {

bool hasLineBreak(const char *value) { return value && strpbrk(value, "\r\n") != nullptr; }

}  // namespace kestcluster
