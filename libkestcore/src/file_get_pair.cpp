/*
 * Splits each line into a scratch list, key as item 0 and value as item 1, and stores the two in
 * the caller's map. The answer is the number of pairs in the map, not of lines read.
 */
#include "file_lines.h"
#include "kestcore/file.h"
#include "kestcore/str.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_get_pair";

// Stores every key=value line that is not a comment; others are skipped.
int WLIBCFileGetPair(const char *path, PWLIBSZHASH *pMap) {
    if (!path || !pMap || !*pMap) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::Malloced<WLIBSZLIST> pair(WLIBCSzListAlloc(0));
    if (!pair) return -1;
    kestcore::LinesEnd end = kestcore::forEachFileLine(path, [&](char *line, size_t) {
        if (kestcore::isCommentLine(line)) return kestcore::LineStep::Next;
        // The list is reused, and items are taken by index, so an earlier line's pair must be gone
        // first.
        WLIBCSzListRemoveAll(pair.get());
        if (WLIBCStrSepPair(line, pair.address()) != 0) return kestcore::LineStep::Next;
        if (WLIBCSzHashSetValue(pMap, pair.get()->pszItem[0], pair.get()->pszItem[1]) < 0)
            return kestcore::LineStep::Fail;
        return kestcore::LineStep::Next;
    });
    // Pairs stored before a failure stay in the map.
    if (end == kestcore::LinesEnd::OpenFailed) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    if (end == kestcore::LinesEnd::Failed) return -1;
    return (*pMap)->nPair;
}
