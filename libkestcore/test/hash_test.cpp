// The one-block string map: slots, probing past tombstones, growth of the
// slot table and the pool, replacement and enumeration.
#include "kestcore/hash.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kestcore/list.h"

namespace {

// Drives the string map through its functions and also reads its fields, so slot numbers, pool use
// and growth are pinned exactly. Map owns one allocation and frees it at the end of a test;
// copying it would free the block twice. Setting takes the address of the pointer because growth
// can replace the block, while lookup and removal take the pointer itself. Pointers into the map
// should therefore not be kept across a set that may grow it.
struct Map {
    PWLIBSZHASH p = WLIBCSzHashAlloc(0);
    ~Map() { WLIBCSzHashFree(p); }
};

// Reads the slots directly, without the map's own probing. A null key marks a slot with no pair,
// whether never used or emptied by removal.
std::map<std::string, std::string> contents(const WLIBSZHASH *map) {
    std::map<std::string, std::string> out;
    for (int i = 0; i < map->nHash; i++)
        if (map->pPairs[i].szKey) out[map->pPairs[i].szKey] = map->pPairs[i].szVal;
    return out;
}

}  // namespace

TEST(StringHash, AllocGivesThirtyOneSlotsAndAtLeast512Bytes) {
    for (int asked : {0, 100, 511, -3}) {
        PWLIBSZHASH m = WLIBCSzHashAlloc(asked);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->nHash, 31);
        EXPECT_EQ(m->nSize, 512);
        // The whole pool is free at the start, so the slot table is not counted in nSize.
        EXPECT_EQ(m->nFree, 512);
        EXPECT_EQ(m->nPair, 0);
        WLIBCSzHashFree(m);
    }
    PWLIBSZHASH big = WLIBCSzHashAlloc(4000);
    EXPECT_EQ(big->nSize, 4000);
    WLIBCSzHashFree(big);
}

TEST(StringHash, LongerValueTakesFreshBytesShorterOneIsOverwritten) {
    Map m;
    int slot = WLIBCSzHashSetValue(&m.p, "a", "1");
    EXPECT_EQ(slot, 4);  // 97 % 31
    char *next = m.p->pNextFree;
    EXPECT_EQ(WLIBCSzHashSetValue(&m.p, "a", "22"), slot);
    // Two digits and the terminating null take 3 bytes. The key is not stored again, and the block
    // has not moved, as 512 bytes are ample here.
    EXPECT_EQ(m.p->pNextFree, next + 3);
    EXPECT_STREQ(WLIBCSzHashGetValue(m.p, "a"), "22");
    next = m.p->pNextFree;
    EXPECT_EQ(WLIBCSzHashSetValue(&m.p, "a", "3"), slot);
    // "3" fits into the bytes of "22", so no pool space is used.
    EXPECT_EQ(m.p->pNextFree, next);
    EXPECT_STREQ(WLIBCSzHashGetValue(m.p, "a"), "3");
    EXPECT_EQ(m.p->nPair, 1);
}

TEST(StringHash, SlotTableGrowsBeforeTheTwentyFifthKey) {
    Map m;
    for (int i = 0; i < 24; i++)
        ASSERT_GE(WLIBCSzHashSetValue(&m.p, ("k" + std::to_string(i)).c_str(), "v"), 0);
    EXPECT_EQ(m.p->nHash, 31);
    ASSERT_GE(WLIBCSzHashSetValue(&m.p, "k24", "v"), 0);
    EXPECT_EQ(m.p->nHash, 119);
    // A key's home slot depends on the table size, so each key must have been placed anew when 31
    // slots became 119.
    for (int i = 0; i < 25; i++)
        EXPECT_STREQ(WLIBCSzHashGetValue(m.p, ("k" + std::to_string(i)).c_str()), "v");
}

TEST(StringHash, CollidingKeyStaysReachableAfterRemoval) {
    Map m;
    EXPECT_EQ(WLIBCSzHashSetValue(&m.p, "a", "first"), 4);
    EXPECT_EQ(WLIBCSzHashSetValue(&m.p, "B", "second"), 5);  // 66 % 31 == 4: probes on
    EXPECT_STREQ(WLIBCSzHashRemoveKey(m.p, "a"), "first");
    EXPECT_EQ(m.p->nPair, 1);
    EXPECT_EQ(WLIBCSzHashGetValue(m.p, "a"), nullptr);
    // The search starts at slot 4, now emptied, and must go on to slot 5; stopping there would
    // lose "B".
    EXPECT_STREQ(WLIBCSzHashGetValue(m.p, "B"), "second");
    // Setting B again finds its own slot, not the tombstone in front of it.
    EXPECT_EQ(WLIBCSzHashSetValue(&m.p, "B", "third"), 5);
    // Storing into slot 4 without looking further would leave two pairs for "B" and a count of 2.
    EXPECT_EQ(m.p->nPair, 1);
    EXPECT_EQ(WLIBCSzHashRemoveKey(m.p, "missing"), nullptr);
}

TEST(StringHash, ManyPairsReplacedAndEnumerated) {
    Map m;
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 600; i++) {
        // Value lengths vary from 1 character at i = 0 to 38 at i = 36, and 600 pairs force both
        // the pool and the slot table to grow.
        std::string key = "key-" + std::to_string(i),
                    value = std::string(i % 37, 'v') + std::to_string(i);
        ASSERT_GE(WLIBCSzHashSetValue(&m.p, key.c_str(), value.c_str()), 0);
        expected[key] = value;
    }
    for (int i = 0; i < 600; i += 3) {
        // Not every new value is longer: key-36 goes from 38 characters to 35, so both ways of
        // replacing are used.
        std::string key = "key-" + std::to_string(i), value = "replaced with a longer value " + key;
        ASSERT_GE(WLIBCSzHashSetValue(&m.p, key.c_str(), value.c_str()), 0);
        expected[key] = value;
    }
    // Takes out 86 keys, 1 to 596, some of them replaced before (15) and some not (1), which
    // leaves 514.
    for (int i = 1; i < 600; i += 7) {
        std::string key = "key-" + std::to_string(i);
        ASSERT_NE(WLIBCSzHashRemoveKey(m.p, key.c_str()), nullptr);
        expected.erase(key);
    }
    EXPECT_EQ(contents(m.p), expected);
    // A key stored twice would collapse into one entry in contents; the pair count would still
    // show it.
    EXPECT_EQ(m.p->nPair, static_cast<int>(expected.size()));

    PWLIBSZLIST keys = WLIBCSzListAlloc(0);
    EXPECT_EQ(WLIBCSzHashEnumKey(m.p, &keys), static_cast<int>(expected.size()));
    std::map<std::string, std::string> listed;
    // Each listed key is looked up again, which ties the enumeration to the probing.
    for (int i = 0; i < keys->nItem; i++)
        listed[keys->pszItem[i]] = WLIBCSzHashGetValue(m.p, keys->pszItem[i]);
    EXPECT_EQ(listed, expected);
    WLIBCSzListFree(keys);
}

TEST(StringHash, EnumKeyCountsWithoutAListAndLeavesItAloneWhenEmpty) {
    Map m;
    PWLIBSZLIST keys = WLIBCSzListAlloc(0);
    WLIBCSzListPush(&keys, "already here");
    EXPECT_EQ(WLIBCSzHashEnumKey(m.p, &keys), 0);
    EXPECT_EQ(keys->nItem, 1);
    WLIBCSzHashSetValue(&m.p, "x", "1");
    WLIBCSzHashSetValue(&m.p, "y", "2");
    // Without a list the call only counts.
    EXPECT_EQ(WLIBCSzHashEnumKey(m.p, nullptr), 2);
    // A null map gives -1, distinct from the 0 of an empty one.
    EXPECT_EQ(WLIBCSzHashEnumKey(nullptr, &keys), -1);
    WLIBCSzListFree(keys);
}

TEST(StringHash, NullArguments) {
    Map m;
    PWLIBSZHASH none = nullptr;
    EXPECT_EQ(WLIBCSzHashSetValue(nullptr, "k", "v"), -1);
    // A null map pointer is refused too; setting does not create a map on demand.
    EXPECT_EQ(WLIBCSzHashSetValue(&none, "k", "v"), -1);
    EXPECT_EQ(WLIBCSzHashSetValue(&m.p, nullptr, "v"), -1);
    EXPECT_EQ(WLIBCSzHashSetValue(&m.p, "k", nullptr), -1);
    EXPECT_EQ(WLIBCSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(WLIBCSzHashGetValue(m.p, nullptr), nullptr);
    EXPECT_EQ(WLIBCSzHashRemoveKey(nullptr, "k"), nullptr);
    WLIBCSzHashFree(nullptr);
    // The empty key is a key like any other (slot 0).
    EXPECT_EQ(WLIBCSzHashSetValue(&m.p, "", "empty"), 0);
    // An empty string is a real key because only a null key marks a vacant slot.
    EXPECT_STREQ(WLIBCSzHashGetValue(m.p, ""), "empty");
}
