// Share and volume lookups read the mount table afresh on every call. A
// caller that looks up many of them in one go, such as a listing, holds the
// table for that while: on the holding thread every lookup answers from the
// table as it was when the hold began, so the listing reads it once. Hold it
// only over lookups: a mount or unmount on the thread meanwhile goes unseen.
#pragma once

namespace KestStorage {

class MountTableHold {
public:
    MountTableHold();
    ~MountTableHold();
    MountTableHold(const MountTableHold &) = delete;
    MountTableHold &operator=(const MountTableHold &) = delete;

private:
    // false inside another hold of the thread, which keeps its own table, or
    // when the table could not be read (lookups then read it themselves).
    bool holds_ = false;
};

}  // namespace KestStorage
