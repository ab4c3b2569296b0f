/*
 * Pushes the key of each used slot in slot order and returns their number; a null list only
 * counts.
 */
#include "kestcore/hash.h"
#include "kestcore/list.h"

int WLIBCSzHashEnumKey(const WLIBSZHASH *map, PWLIBSZLIST *pList) {
    if (!map) return -1;
    if (map->nPair == 0) return 0;
    int count = 0;
    for (int i = 0; i < map->nHash; i++) {
        const char *key = map->pPairs[i].szKey;
        if (!key) continue;
        if (pList && WLIBCSzListPush(pList, key) < 0) return -1;
        count++;
    }
    return count;
}
