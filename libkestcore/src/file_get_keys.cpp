#include <string.h>

#include "kestcore/file.h"
#include "kestcore/str.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_get_keys";

// Reads "key<sep>value" lines into the map: all keys (a later line wins), or
// with a non-empty wanted list only those keys, each at its first line.
int WLIBCFileGetKeys(const char *path, const WLIBSZLIST *wanted, PWLIBSZHASH *pMap,
                     const char *seps) {
    if (!path || !pMap || !*pMap || !seps) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::Malloced<WLIBSZLIST> work(WLIBCSzListAlloc(512));
    if (!work) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (wanted && !WLIBCSzListOr(work.address(), wanted, 0)) {
        KC_LOG(LOG_ERR, "WLIBCSzListOr() failed!! kesterr=[0x%04X]", WLIBCErrGet());
        return -1;
    }
    bool onlyWanted = work.get()->nItem > 0;
    kestcore::File in(fopen(path, "re"));
    if (!in) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    kestcore::LineReader reader(in.get());
    char *line;
    while ((line = reader.next()) != nullptr) {
        if (kestcore::isCommentLine(line)) continue;
        char *cursor = line;
        char *key = WLIBCStrSepNonEmpty(&cursor, seps);
        if (!key || !cursor) continue;
        char *value = cursor;
        if (WLIBCStrTrimSpace(key, nullptr) <= 0) continue;
        WLIBCStrTrimSpace(value, nullptr);
        if (onlyWanted) {
            int index = WLIBCSzListFind(work.get(), key);
            if (index < 0) continue;
            WLIBCSzHashSetValue(pMap, key, value);
            WLIBCSzListRemove(work.get(), index);
            if (work.get()->nItem == 0) break;
        } else {
            WLIBCSzHashSetValue(pMap, key, value);
        }
    }
    return (*pMap)->nPair;
}
