/*
 * Deletes a LUN and stops at the first step that fails or is refused, so the hooks hear only of
 * LUNs that are gone.
 */
#include "road/lun_road.h"

#include <string>

#include "kest_iscsi.h"

namespace KestISCSI {

using KestStorage::ChangeResult;

ChangeResult LunRoad::Delete(int lid, KestStorage::ChangeAsk &ask) {
    KESTISCSILUN lun{};
    // The record is read first because the hooks need its uuid after the deletion, when this
    // lookup can no longer supply it.
    if (KESTiSCSILunGetByLid(lid, 0, &lun) != 0) return ChangeResult::Failed;
    // The plans name a LUN by its uuid.
    const std::string uuid = lun.szUuid;
    if (!ask.HardCheck({"lun_delete_hard_check", std::to_string(lid), "lun"}, "lun", uuid,
                       "LUN " + std::to_string(lid) + " (" + uuid + ")",
                       KestStorage::NoVerdict::Refuses))
        return ChangeResult::Refused;
    if (KESTiSCSILunDelete(lid) != 0) return ChangeResult::Failed;
    ask.DRToolHook({"plan_delete_by_target", "kestdr", "lun", uuid});
    ask.DRToolHook({"test_delete_by_target", "lun", uuid});
    return ChangeResult::Done;
}

}  // namespace KestISCSI
