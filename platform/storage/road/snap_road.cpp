#include "road/snap_road.h"

#include <cstdio>
#include <string>
#include <vector>

#include "kest_share.h"
#include "road/plan_words.h"
#include "snapshot/snap_store.h"

namespace KestStorage {

namespace {

// A name as it is shown: control characters escaped.
std::string escaped(const std::string &name) {
    std::string shown;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) {
            shown += c;
            continue;
        }
        char code[8];
        snprintf(code, sizeof code, "\\x%02X", u);
        shown += code;
    }
    return shown;
}

// Who holds the lock of one owner, in words.
std::string holderOf(const std::string &owner) {
    const std::string plan = PlanOfRetentionLock(owner);
    if (!plan.empty()) return "DR plan " + plan + " (its retention lock)";
    return "\"" + escaped(owner) + "\"";
}

// The deletion, refused with the owners of the locks that hold the snapshot
// (read under the same lock as the refusal).
ChangeResult deleteFrom(const SnapHolder &holder, const std::string &shown, const char *snap,
                        ChangeAsk &ask) {
    std::vector<std::string> owners;
    if (deleteSnapshot(holder, snap, &owners) == 0) return ChangeResult::Done;
    if (owners.empty()) return ChangeResult::Failed;
    std::string holders;
    for (const std::string &owner : owners)
        holders += (holders.empty() ? "" : ", ") + holderOf(owner);
    ask.Refuse("snapshot " + escaped(snap) + " of " + shown + " is held by " + holders);
    return ChangeResult::Refused;
}

}  // namespace

ChangeResult SnapRoad::DeleteShareSnap(const char *share, const char *snap, ChangeAsk &ask) {
    PKESTSHARE record = nullptr;
    if (KESTShareGet(share, &record) < 0) return ChangeResult::Failed;
    SnapHolder holder;
    const bool held = shareHolder(record, holder);
    KESTShareFree(record);
    if (!held) return ChangeResult::Failed;
    return deleteFrom(holder, "share " + std::string(share), snap, ask);
}

ChangeResult SnapRoad::DeleteVolumeSnap(const char *volume, const char *snap, ChangeAsk &ask) {
    SnapHolder holder;
    if (!volumeHolder(volume, holder)) return ChangeResult::Failed;
    return deleteFrom(holder, "volume " + std::string(volume), snap, ask);
}

}  // namespace KestStorage
