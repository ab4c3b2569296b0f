/*
 * Fills a map from a file's key and value lines, for every key or for a wanted set. The wanted
 * names go into a work list that loses each key once it is found, so a later line for that key is
 * ignored and reading stops when the list is empty. The answer counts all pairs in the map,
 * earlier ones included.
 */
#include <string.h>

#include "file_lines.h"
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
    // Decided before reading, because the work list shrinks during it; a null or empty wanted list
    // means all keys.
    bool onlyWanted = work.get()->nItem > 0;
    kestcore::LinesEnd end = kestcore::forEachFileLine(path, [&](char *line, size_t) {
        if (kestcore::isCommentLine(line)) return kestcore::LineStep::Next;
        char *cursor = line;
        char *key = WLIBCStrSepNonEmpty(&cursor, seps);
        // A line counts only when something is left after the key, since the cursor is where the
        // value starts.
        if (!key || !cursor) return kestcore::LineStep::Next;
        char *value = cursor;
        if (WLIBCStrTrimSpace(key, nullptr) <= 0) return kestcore::LineStep::Next;
        WLIBCStrTrimSpace(value, nullptr);
        if (!onlyWanted) {
            WLIBCSzHashSetValue(pMap, key, value);
            return kestcore::LineStep::Next;
        }
        int index = WLIBCSzListFind(work.get(), key);
        if (index < 0) return kestcore::LineStep::Next;
        WLIBCSzHashSetValue(pMap, key, value);
        WLIBCSzListRemove(work.get(), index);
        return work.get()->nItem == 0 ? kestcore::LineStep::Stop : kestcore::LineStep::Next;
    });
    // Only a failed open gives -1 here; a read that breaks off answers with the pairs stored so
    // far.
    if (end == kestcore::LinesEnd::OpenFailed) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    return (*pMap)->nPair;
}
