// The one road of an administrator's LUN deletion (kest-iscsi): kestdrtool's
// "lun_delete_hard_check" first (a LUN a DR plan protects stays), then the
// deletion, then kestdrtool's "plan_delete_by_target" and
// "test_delete_by_target" for the LUN's uuid, as the operating system runs
// them.
#pragma once

#include "road/change_ask.h"

namespace KestISCSI {

class LunRoad {
public:
    static KestStorage::ChangeResult Delete(int lid, KestStorage::ChangeAsk &ask);
};

}  // namespace KestISCSI
