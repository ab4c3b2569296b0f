/*
 * Empties a hash by listing its keys and removing them one by one; the hash itself is not freed
 * here.
 */
#include <string>
#include <vector>

#include "section_file.h"

void WLIBCHashRemoveAll(WLIBSZHASH *hash) {
    if (hash == nullptr) {
        WLIBCErrSetEx(0x0D00, "hash_remove_all", __LINE__);
        return;
    }
    WLIBSZLIST *keys = WLIBCSzListAlloc(1024);
    // Without a key list the hash stays as it was, and the caller gets no result to tell.
    if (keys == nullptr || WLIBCSzHashEnumKey(hash, &keys) < 0) {
        WLIBCSzListFree(keys);
        return;
    }
    // Copies first: removing a key may reuse what the list points into.
    std::vector<std::string> names;
    for (int i = 0; i < keys->nItem; ++i) names.emplace_back(WLIBCSzListGet(keys, i));
    WLIBCSzListFree(keys);
    for (const std::string &name : names) WLIBCSzHashRemoveKey(hash, name.c_str());
}
