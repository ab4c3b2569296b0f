// The binding and unbinding steps kept in "/tmp/.ha.status".
#pragma once

namespace kestcluster {

// Reads the key as a decimal integer into *progress (cleared first): 0, or -1
// with the error record set.
int progressRead(const char *key, int *progress);
// Writes the value under the key: 0, or -1 with the error record set.
int progressWrite(const char *key, int progress);

}  // namespace kestcluster
