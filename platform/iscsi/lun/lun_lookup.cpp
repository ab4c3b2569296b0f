// Reading LUN records.
#include <cstdlib>
#include <cstring>

#include "lun_store.h"

using namespace KestISCSI;

namespace {

// Finds the record that match accepts, under the store's lock.
template <typename Match>
int findLun(PKESTISCSILUN lun, Match match) {
    if (lun == nullptr) {
        KEST_ISCSI_ERR(kErrBadArgument, "lun_lookup");
        return -1;
    }
    // The lock is held until store goes out of scope, so match must not open another LunStore: it
    // would wait for this one without end.
    LunStore store(false);
    if (!store.ok()) {
        KEST_ISCSI_ERR(kErrOpen, "lun_lookup");
        return -1;
    }
    for (const Json::Value &json : store.luns()) {
        KESTISCSILUN record;
        // A record that lunFromJson refuses is passed over, so asking for it ends in kErrNotFound.
        // *lun is written only on a match.
        if (lunFromJson(json, record) && match(record)) {
            *lun = record;
            return 0;
        }
    }
    KEST_ISCSI_ERR(kErrNotFound, "lun_lookup");
    return -1;
}

}  // namespace

int KESTiSCSILunGetByLid(int lid, int reserved, PKESTISCSILUN lun) {
    if (reserved != 0) {
        KEST_ISCSI_ERR(kErrBadArgument, "lun_lookup");
        return -1;
    }
    return findLun(lun, [lid](const KESTISCSILUN &r) { return r.lid == lid; });
}

int KESTiSCSILunGetByUuid(const char *uuid, PKESTISCSILUN lun) {
    if (uuid == nullptr || *uuid == '\0') {
        KEST_ISCSI_ERR(kErrBadArgument, "lun_lookup");
        return -1;
    }
    // The comparison is exact, so a uuid given in upper case does not find a record stored in
    // lower case.
    return findLun(lun, [uuid](const KESTISCSILUN &r) { return strcmp(r.szUuid, uuid) == 0; });
}

int KESTiSCSILunEnum(PKESTISCSILUN *luns, int *count) {
    if (luns == nullptr || count == nullptr) {
        KEST_ISCSI_ERR(kErrBadArgument, "lun_lookup");
        return -1;
    }
    *luns = nullptr;
    *count = 0;
    LunStore store(false);
    if (!store.ok()) {
        KEST_ISCSI_ERR(kErrOpen, "lun_lookup");
        return -1;
    }
    const Json::Value &all = store.luns();
    if (all.empty()) return 0;
    // Room for every stored record, readable or not. If none is readable, the caller gets a
    // non-null array with count 0, which still has to be freed.
    auto *out = static_cast<PKESTISCSILUN>(calloc(all.size(), sizeof(KESTISCSILUN)));
    if (out == nullptr) {
        KEST_ISCSI_ERR(kErrNoMemory, "lun_lookup");
        return -1;
    }
    int n = 0;
    // n moves on only after a good record, so the array has no gaps: if the second of three is
    // unreadable, the third lands in out[1] and the count is 2.
    for (const Json::Value &json : all)
        if (lunFromJson(json, out[n])) ++n;
    *luns = out;
    *count = n;
    return 0;
}

void KESTiSCSILunListFree(PKESTISCSILUN luns) { free(luns); }
