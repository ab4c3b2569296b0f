/*
 * Carries a share's deletion or rename through fixed stages: the checks, the change itself, then
 * the hooks. Refused means that a check stopped it, Failed that the lookup, the new name or the
 * change itself did, and in both cases no hook runs. The ChangeAsk gathers reasons and warnings
 * and does not clear them, so each change needs a fresh one.
 */
#include "road/share_road.h"

#include <string>

#include "kest_share.h"
#include "kestcore/platform_mresult.h"
#include "names.h"
#include "storage_error.h"

namespace KestStorage {

namespace {

// The volume ("/volumeN") of the existing share; false with the core error
// set (a bad name, no such share) before anything is asked.
bool volumeOf(const char *name, std::string &volume) {
    PKESTSHARE share = nullptr;
    if (KESTShareGet(name, &share) < 0) return false;
    // Copied out before the share is freed.
    volume = share->szVolume;
    KESTShareFree(share);
    return true;
}

int deleteOne(const char *name) {
    PWLIBSZLIST names = WLIBCSzListAlloc(512);
    // The chain stops at its first failure, so the deletion is reached only with the name in the
    // list.
    int rc = names == nullptr || WLIBCSzListPush(&names, name) < 0
                 ? -1
                 : KESTShareDelete(names, 1, nullptr);
    WLIBCSzListFree(names);
    return rc;
}

}  // namespace

ChangeResult ShareRoad::Delete(const char *name, ChangeAsk &ask) {
    std::string volume;
    if (!volumeOf(name, volume)) return ChangeResult::Failed;
    const std::string share = name;
    if (!ask.ValidateShareDelete(share) ||
        !ask.HardCheck({"share_delete_hard_check", share, "share"}, "share", share,
                       "share " + share, NoVerdict::Refuses))
        return ChangeResult::Refused;
    if (deleteOne(name) < 0) return ChangeResult::Failed;
    ask.DRToolHook({"plan_delete_by_target", "kestdr", "share", share});
    ask.DRToolHook({"test_delete_by_target", "share", share});
    ask.SyncFinish();
    return ChangeResult::Done;
}

ChangeResult ShareRoad::Rename(const char *name, const char *newName, ChangeAsk &ask) {
    std::string volume;
    if (!volumeOf(name, volume)) return ChangeResult::Failed;
    // Tested before anything is asked; it also turns away null, from which no std::string could be
    // made below.
    if (!isNewShareName(newName)) {
        KEST_STORAGE_ERR(kErrBadArgument, "share_road");
        return ChangeResult::Failed;
    }
    const std::string share = name, renamed = newName;
    if (!ask.ValidateShareSet(share, renamed, volume) ||
        !ask.HardCheck({"share_rename_hard_check", share, renamed, "share"}, "share", share,
                       "share " + share, NoVerdict::Warns))
        return ChangeResult::Refused;
    ask.SoftCheck({"share_rename_soft_check", share, renamed, "share"},
                  "a DR plan of share " + share + " is copying data");
    if (KESTShareRename(name, newName) < 0) return ChangeResult::Failed;
    ask.DRToolHook({"plan_change_target", "kestdr", "share", share, renamed});
    ask.DRToolHook({"test_change_target", "share", share, renamed});
    // Both paths use the volume looked up before the rename, such as /volume1/photos and
    // /volume1/pictures.
    ask.ShareSetHook(share, renamed, volume + "/" + share, volume + "/" + renamed);
    ask.SyncFinish();
    return ChangeResult::Done;
}

}  // namespace KestStorage
