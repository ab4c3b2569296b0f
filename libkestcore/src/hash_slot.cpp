/*
 * Finds where a string key sits in an open-addressed table, or where it could be stored, by
 * probing one slot at a time from a start slot and wrapping at the end. Lookup and storing derive
 * the same start slot from the key, so both walk the same chain.
 */
#include <stdint.h>
#include <string.h>

#include "hash_internal.h"

namespace kestcore {

unsigned int hashSlotOf(const char *key, int nHash) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(key);
    size_t len = strlen(key);
    uint32_t sum = 0;
    for (size_t i = 0; i < len; i += 4) {
        uint32_t word = 0;
        // Bytes join low byte first and a short last word is padded with zeros: "AB" gives 0x4241
        // = 16961, which is slot 1 of 10.
        for (size_t b = 0; b < 4 && i + b < len; b++)
            word |= static_cast<uint32_t>(p[i + b]) << (8 * b);
        sum += word;
    }
    return sum % static_cast<uint32_t>(nHash);
}

static bool isEmpty(const WLIBSZPAIR &p) { return !p.szKey && !p.szVal; }

int hashLookup(const WLIBSZHASH *map, const char *key) {
    int start = static_cast<int>(hashSlotOf(key, map->nHash));
    int i = start;
    do {
        const WLIBSZPAIR &p = map->pPairs[i];
        if (isEmpty(p)) return -1;
        if (p.szKey && strcmp(p.szKey, key) == 0) return i;
        i = (i + 1) % map->nHash;
    } while (i != start);
    return -1;
}

int hashSlotForSet(const WLIBSZHASH *map, const char *key) {
    int start = static_cast<int>(hashSlotOf(key, map->nHash));
    const WLIBSZPAIR &first = map->pPairs[start];
    if (isEmpty(first) || (first.szKey && strcmp(first.szKey, key) == 0)) return start;
    int remembered = -1;
    for (int i = (start + 1) % map->nHash; i != start; i = (i + 1) % map->nHash) {
        const WLIBSZPAIR &p = map->pPairs[i];
        if (!p.szKey) {
            // The first keyless slot met here is kept, but the walk goes on to a wholly empty one,
            // as the key may still sit further along.
            if (remembered < 0) remembered = i;
            if (!p.szVal) return remembered;
            continue;
        }
        if (strcmp(p.szKey, key) == 0) return i;
    }
    return remembered;
}

}  // namespace kestcore
