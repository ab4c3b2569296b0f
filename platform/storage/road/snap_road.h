// An administrator's deletion of a share's or a volume's snapshot
// (kest-storage snap-delete): a snapshot that a lock holds stays, and the
// refusal names who holds it: the DR plan whose retention lock it is (the
// base of the plan's next sync), or the lock's owner.
#pragma once

#include "road/change_ask.h"

namespace KestStorage {

class SnapRoad {
public:
    static ChangeResult DeleteShareSnap(const char *share, const char *snap, ChangeAsk &ask);
    static ChangeResult DeleteVolumeSnap(const char *volume, const char *snap, ChangeAsk &ask);
};

}  // namespace KestStorage
