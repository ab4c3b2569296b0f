/*
 * Lets the lookups of one thread share a single reading of the mount table while a hold lives.
 */
#include <memory>
#include <vector>

#include "kest_mount_table_hold.h"
#include "mount_table.h"

namespace KestStorage {

namespace {

thread_local std::shared_ptr<const std::vector<Mount>> held;

std::shared_ptr<const std::vector<Mount>> readAfresh() {
    auto mounts = std::make_shared<std::vector<Mount>>();
    if (!readMounts(*mounts)) return nullptr;
    return mounts;
}

}  // namespace

MountTableHold::MountTableHold() {
    if (held != nullptr) return;
    held = readAfresh();
    holds_ = held != nullptr;
}

MountTableHold::~MountTableHold() {
    if (holds_) held.reset();
}

std::shared_ptr<const std::vector<Mount>> currentMounts() {
    // A copy of the pointer, so the caller's table outlives the end of the hold.
    return held != nullptr ? held : readAfresh();
}

}  // namespace KestStorage
