// Slot arithmetic of WLIBSZHASH shared by the map functions.
#pragma once

#include "kestcore/hash.h"

namespace kestcore {

constexpr int kHashMinPool = 512;
constexpr int kHashInitialSlots = 31;

// Slot of the key: its bytes as little-endian 32-bit words, summed with
// wrap-around, modulo the slot count.
unsigned int hashSlotOf(const char *key, int nHash);

// Slot holding the key, or -1.
int hashLookup(const WLIBSZHASH *map, const char *key);

// Slot where SetValue stores the key (its own live slot, or a free one), or -1.
int hashSlotForSet(const WLIBSZHASH *map, const char *key);

}  // namespace kestcore
