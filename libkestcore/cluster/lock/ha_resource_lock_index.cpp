/*
 * Checks a lock type against the lock file table and returns it as the index, or -1 when it is out
 * of range.
 */
#include "cluster_internal.h"
#include "lock_files.h"

int HAResourceLockIndex(int lockType) {
    constexpr int kTypes = sizeof(kestcluster::kResourceLockFiles) / sizeof(char *);
    return lockType >= 0 && lockType < kTypes ? lockType : -1;
}
