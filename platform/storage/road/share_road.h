// The one road of every administrator's change of a share (the layer's
// command kest-storage, the KEST.Core.Share web API): the operating system's
// questions first (ChangeAsk), then the change, then its hooks.
#pragma once

#include "road/change_ask.h"

namespace KestStorage {

class ShareRoad {
public:
    // Deletes the share with its snapshots: asks "validate_share_delete" and
    // kestdrtool's "share_delete_hard_check"; afterwards its
    // "plan_delete_by_target" and "test_delete_by_target".
    static ChangeResult Delete(const char *name, ChangeAsk &ask);
    // Renames the share: asks "validate_share_set" and kestdrtool's
    // "share_rename_hard_check" (and its soft check, a warning); afterwards
    // its "plan_change_target" and "test_change_target", then
    // kestsharereplica's share-set hook, so that the plans, their test
    // records and the share replicas follow the new name.
    static ChangeResult Rename(const char *name, const char *newName, ChangeAsk &ask);
};

}  // namespace KestStorage
