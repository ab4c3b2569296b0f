// Records a failure of the storage layer in the core library's error record,
// under this layer's own source names ("storage/<file>").
#pragma once

#include "kestcore/error.h"

#define KEST_STORAGE_ERR(code, file) WLIBCErrSetEx((code), "storage/" file, __LINE__)

namespace KestStorage {
// Failure classes of the core library's error record used here.
constexpr int kErrNoMemory = 0x0200;
constexpr int kErrBusy = 0x0400;  // held by another process, or protected by a lock count
constexpr int kErrSnapSupport = 0x0600;
constexpr int kErrOpen = 0x0900;
constexpr int kErrWrite = 0x0B00;
constexpr int kErrBadArgument = 0x0D00;
constexpr int kErrNoShare = 0x1400;
constexpr int kErrExists = 0x1500;
constexpr int kErrSnapLimit = 0x1600;
constexpr int kErrNotFound = 0x2000;
constexpr int kErrStat = 0x2700;
constexpr int kErrSystemCall = 0x8100;
constexpr int kErrNotBtrfs = 0xD900;
}  // namespace KestStorage
