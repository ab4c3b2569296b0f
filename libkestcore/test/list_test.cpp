// The one-block string list: layout, growth, sorted insertion, search,
// removal, join and union.
#include "kestcore/list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestcore/error.h"
#include "test_support.h"

namespace {

constexpr int kHeader = 32;  // four ints and two pointers ahead of the items
constexpr int kSlot = sizeof(char *);

// Owns a list for a test.
struct List {
    PWLIBSZLIST p;
    explicit List(int size = 0, LIST_SORT_OP mode = OP_UNSORTED) : p(WLIBCSzListAlloc(size)) {
        if (p) p->fMode = mode;
    }
    ~List() { WLIBCSzListFree(p); }
    List(const List &) = delete;
    List &operator=(const List &) = delete;
};

std::vector<std::string> items(const WLIBSZLIST *list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->nItem; i++) out.push_back(WLIBCSzListGet(list, i));
    return out;
}

List *make(std::initializer_list<const char *> strings, LIST_SORT_OP mode = OP_UNSORTED) {
    List *l = new List(0, mode);
    for (const char *s : strings) WLIBCSzListPush(&l->p, s);
    return l;
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(StringList, AllocSizes) {
    struct Case {
        int asked, size;
    } cases[] = {{0, 512}, {100, 512}, {-5, 512}, {512, 512}, {4096, 4096}};
    for (const Case &c : cases) {
        List l(c.asked);
        ASSERT_NE(l.p, nullptr);
        EXPECT_EQ(l.p->nSize, c.size) << c.asked;
        EXPECT_EQ(l.p->nFree, c.size - kHeader) << c.asked;
        EXPECT_EQ(l.p->nItem, 0);
        EXPECT_EQ(l.p->fMode, OP_UNSORTED);
        EXPECT_EQ(l.p->pchEndOfFree, reinterpret_cast<char *>(l.p) + c.size);
        EXPECT_EQ(*l.p->pchEnd, '\0');
    }
}

TEST(StringList, EmptyStringAndGapSlotsCostTheirBytes) {
    List l;
    EXPECT_EQ(WLIBCSzListPush(&l.p, ""), 0);
    EXPECT_EQ(l.p->nFree, 512 - kHeader - 1 - kSlot);

    List gaps;
    EXPECT_EQ(WLIBCSzListInsert(&gaps.p, 3, "x"), 3);
    EXPECT_EQ(items(gaps.p), (Strings{"", "", "", "x"}));
    for (int i = 0; i < 3; i++) EXPECT_EQ(gaps.p->pszItem[i], gaps.p->pchEnd);
    EXPECT_EQ(gaps.p->nFree, 512 - kHeader - 2 - kSlot - 3 * kSlot);
}

TEST(StringList, GrowthDoublesTheMovingBlockAndKeepsEveryItem) {
    List l;
    std::vector<int> sizes{l.p->nSize};
    int moves = 0;
    for (int i = 0; i < 2000; i++) {
        PWLIBSZLIST before = l.p;
        ASSERT_EQ(WLIBCSzListPush(&l.p, ("item-" + std::to_string(i)).c_str()), i);
        if (l.p != before) moves++;
        if (l.p->nSize != sizes.back()) sizes.push_back(l.p->nSize);
    }
    EXPECT_GT(moves, 3);
    for (size_t i = 1; i < sizes.size(); i++) EXPECT_EQ(sizes[i], 2 * sizes[i - 1]);
    for (int i = 0; i < 2000; i++)
        ASSERT_STREQ(WLIBCSzListGet(l.p, i), ("item-" + std::to_string(i)).c_str());
    // The accounting still matches the block after all the moves.
    char *arrayEnd = reinterpret_cast<char *>(&l.p->pszItem[l.p->nItem]);
    EXPECT_EQ(l.p->nFree, l.p->pchEndOfFree - arrayEnd);
}

TEST(StringList, LongStringGrowsMoreThanOnce) {
    List l;
    std::string big(3000, 'z');
    ASSERT_EQ(WLIBCSzListPush(&l.p, "a"), 0);
    ASSERT_EQ(WLIBCSzListPush(&l.p, big.c_str()), 1);
    EXPECT_EQ(l.p->nSize, 4096);
    EXPECT_EQ(items(l.p), (Strings{"a", big}));
}

TEST(StringList, GrowthKeepsGapSlotsAndDropsDeadBytes) {
    List l;
    ASSERT_EQ(WLIBCSzListInsert(&l.p, 2, "x"), 2);
    std::string big(300, 'b');
    ASSERT_EQ(WLIBCSzListPush(&l.p, big.c_str()), 3);
    WLIBCSzListRemove(l.p, 3);
    ASSERT_EQ(WLIBCSzListPush(&l.p, big.c_str()), 3);  // grows: the dead copy is dropped
    EXPECT_EQ(l.p->nSize, 1024);
    EXPECT_EQ(l.p->pszItem[0], l.p->pchEnd);
    EXPECT_EQ(l.p->pszItem[1], l.p->pchEnd);
    EXPECT_EQ(l.p->nFree, 1024 - kHeader - 4 * kSlot - 2 - 301);
}

TEST(StringList, SortedInsertionIgnoresTheIndex) {
    List l(0, OP_SORTED);
    EXPECT_EQ(WLIBCSzListInsert(&l.p, 7, "b"), 0);
    EXPECT_EQ(WLIBCSzListInsert(&l.p, 0, "a"), 0);
    EXPECT_EQ(WLIBCSzListInsert(&l.p, 0, "c"), 2);
    EXPECT_EQ(items(l.p), (Strings{"a", "b", "c"}));
    EXPECT_EQ(WLIBCSzListPush(&l.p, "b"), 1);
    EXPECT_EQ(items(l.p), (Strings{"a", "b", "b", "c"}));
    EXPECT_EQ(WLIBCSzListFind(l.p, "c"), 3);
    EXPECT_EQ(WLIBCSzListFind(l.p, "bb"), -1);
}

TEST(StringList, CollatedInsertionIgnoresCase) {
    List l(0, OP_UNICODE_SORTED);
    for (const char *s : {"cherry", "Banana", "apple", "Äpfel", "banana"}) WLIBCSzListPush(&l.p, s);
    Strings got = items(l.p);
    ASSERT_EQ(got.size(), 5u);
    // Primary strength: "ÄPFEL" sorts before "APPLE", far from its byte order.
    EXPECT_EQ(got[0], "Äpfel");
    EXPECT_EQ(got[1], "apple");
    EXPECT_EQ(got[4], "cherry");
    EXPECT_EQ(WLIBCSzListCaseFind(l.p, "CHERRY"), 4);
    EXPECT_EQ(WLIBCSzListCaseFind(l.p, "date"), -1);
}

TEST(StringList, FindModesAndBadArguments) {
    std::unique_ptr<List> collated(make({"a"}, OP_UNICODE_SORTED));
    std::unique_ptr<List> sorted(make({"a"}, OP_SORTED));
    std::unique_ptr<List> unsorted(make({"x", "Straße"}));
    kestcoretest::clearError();
    EXPECT_EQ(WLIBCSzListFind(collated->p, "a"), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    kestcoretest::clearError();
    EXPECT_EQ(WLIBCSzListCaseFind(sorted->p, "a"), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_EQ(WLIBCSzListCaseFind(unsorted->p, "STRASSE"), 1);
    EXPECT_EQ(WLIBCSzListFind(unsorted->p, "STRASSE"), -1);

    PWLIBSZLIST none = nullptr;
    EXPECT_EQ(WLIBCSzListPush(&none, "a"), -1);
    EXPECT_EQ(WLIBCSzListPush(nullptr, "a"), -1);
    EXPECT_EQ(WLIBCSzListPush(&unsorted->p, nullptr), -1);
    EXPECT_EQ(WLIBCSzListInsert(&unsorted->p, -1, "a"), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_EQ(WLIBCSzListGet(nullptr, 0), nullptr);
    EXPECT_EQ(WLIBCSzListGet(unsorted->p, 2), nullptr);
    EXPECT_EQ(WLIBCSzListGet(unsorted->p, -1), nullptr);
}

TEST(StringList, SortDropsGapsOnlyWhenUnsorted) {
    List l;
    WLIBCSzListInsert(&l.p, 2, "b");
    WLIBCSzListPush(&l.p, "a");
    int freeBefore = l.p->nFree;
    WLIBCSzListSort(l.p, OP_SORTED);
    EXPECT_EQ(items(l.p), (Strings{"a", "b"}));
    EXPECT_EQ(l.p->nFree, freeBefore + 2 * kSlot);
    EXPECT_EQ(l.p->fMode, OP_SORTED);

    std::unique_ptr<List> bytes(make({"b", "B", "a"}));
    WLIBCSzListSort(bytes->p, OP_SORTED);
    EXPECT_EQ(items(bytes->p), (Strings{"B", "a", "b"}));
    WLIBCSzListSort(bytes->p, OP_UNICODE_SORTED);  // only the mode changes
    EXPECT_EQ(items(bytes->p), (Strings{"B", "a", "b"}));
    EXPECT_EQ(bytes->p->fMode, OP_UNICODE_SORTED);

    std::unique_ptr<List> words(make({"beta", "Alpha", "gamma"}));
    WLIBCSzListSort(words->p, OP_UNICODE_SORTED);
    EXPECT_EQ(items(words->p), (Strings{"Alpha", "beta", "gamma"}));
    WLIBCSzListSort(nullptr, OP_SORTED);
}

TEST(StringList, RemovedStringStaysReadableUntilGrowth) {
    std::unique_ptr<List> l(make({"a", "b"}));
    int freeBefore = l->p->nFree;
    const char *removed = WLIBCSzListRemove(l->p, 0);
    EXPECT_STREQ(removed, "a");
    EXPECT_EQ(items(l->p), (Strings{"b"}));
    EXPECT_EQ(l->p->nFree, freeBefore + kSlot);
    EXPECT_STREQ(WLIBCSzListRemoveLast(l->p), "b");
    kestcoretest::clearError();
    EXPECT_EQ(WLIBCSzListRemoveFirst(l->p), nullptr);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_EQ(WLIBCSzListRemoveLast(nullptr), nullptr);
    EXPECT_EQ(WLIBCSzListRemove(l->p, 5), nullptr);
}

TEST(StringList, RemoveAllKeepsSizeAndMode) {
    std::unique_ptr<List> l(make({"a", "b", "c"}, OP_SORTED));
    for (int i = 0; i < 100; i++) WLIBCSzListPush(&l->p, "grow the block past its first size");
    int size = l->p->nSize;
    WLIBCSzListRemoveAll(l->p);
    EXPECT_EQ(l->p->nItem, 0);
    EXPECT_EQ(l->p->nSize, size);
    EXPECT_EQ(l->p->nFree, size - kHeader);
    EXPECT_EQ(l->p->fMode, OP_SORTED);
    EXPECT_EQ(l->p->pchEndOfFree, reinterpret_cast<char *>(l->p) + size);
    WLIBCSzListRemoveAll(nullptr);
}

TEST(StringList, Dump2Str) {
    std::unique_ptr<List> l(make({"a", "bc"}));
    char buf[16];
    EXPECT_EQ(WLIBCSzListDump2Str(l->p, ", ", buf, 5), -1);
    EXPECT_EQ(WLIBCErrGet(), 0xBF00);
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(WLIBCSzListDump2Str(l->p, ", ", buf, 6), 5);
    EXPECT_STREQ(buf, "a, bc");
    EXPECT_EQ(WLIBCSzListDump2Str(l->p, "", buf, sizeof(buf)), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(WLIBCSzListDump2Str(l->p, ",", buf, 0), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_EQ(WLIBCSzListDump2Str(nullptr, ",", buf, 4), -1);
}

TEST(StringList, UnionCases) {
    struct Case {
        const char *name;
        std::initializer_list<const char *> first;
        LIST_SORT_OP firstMode;
        std::initializer_list<const char *> second;
        LIST_SORT_OP secondMode;
        int flags;
        Strings expected;
        LIST_SORT_OP resultMode;
    } cases[] = {
        {"sorted in place",
         {"a", "c"},
         OP_SORTED,
         {"b", "c"},
         OP_SORTED,
         0,
         {"a", "b", "c"},
         OP_SORTED},
        {"sorted new",
         {"a", "c"},
         OP_SORTED,
         {"b", "c", "d"},
         OP_SORTED,
         0x1000,
         {"a", "b", "c", "d"},
         OP_SORTED},
        {"collated in place",
         {"a", "C"},
         OP_UNICODE_SORTED,
         {"B", "c"},
         OP_UNICODE_SORTED,
         0,
         {"a", "B", "C"},
         OP_UNICODE_SORTED},
        {"unsorted in place",
         {"x", "a"},
         OP_UNSORTED,
         {"a", "y", "y"},
         OP_UNSORTED,
         0,
         {"x", "a", "y"},
         OP_UNSORTED},
        {"unsorted new",
         {"x", "a"},
         OP_UNSORTED,
         {"a", "y"},
         OP_UNSORTED,
         0x1000,
         {"x", "a", "y"},
         OP_UNSORTED},
        {"sorted first in place",
         {"a", "c"},
         OP_SORTED,
         {"d", "b", "a"},
         OP_UNSORTED,
         0,
         {"a", "b", "c", "d"},
         OP_SORTED},
        {"sorted first new",
         {"a", "c"},
         OP_SORTED,
         {"d", "b", "a"},
         OP_UNSORTED,
         0x1000,
         {"a", "c", "d", "b"},
         OP_UNSORTED},
        {"sorted second in place",
         {"z", "b", "y"},
         OP_UNSORTED,
         {"a", "b"},
         OP_SORTED,
         0,
         {"z", "y", "a", "b"},
         OP_UNSORTED},
        {"sorted second new",
         {"z", "b", "y"},
         OP_UNSORTED,
         {"a", "b"},
         OP_SORTED,
         0x1000,
         {"a", "b", "z", "y"},
         OP_UNSORTED},
    };
    for (const Case &c : cases) {
        std::unique_ptr<List> first(make(c.first, c.firstMode));
        std::unique_ptr<List> second(make(c.second, c.secondMode));
        PWLIBSZLIST result = WLIBCSzListOr(&first->p, second->p, c.flags);
        ASSERT_NE(result, nullptr) << c.name;
        EXPECT_EQ(items(result), c.expected) << c.name;
        EXPECT_EQ(result->fMode, c.resultMode) << c.name;
        if (c.flags == 0x1000) {
            EXPECT_NE(result, first->p) << c.name;
            WLIBCSzListFree(result);
        } else {
            EXPECT_EQ(result, first->p) << c.name;
        }
    }
}

TEST(StringList, UnionGrowsInPlaceAndRefusesMixedSortModes) {
    List first;
    WLIBCSzListPush(&first.p, "own");
    List second;
    for (int i = 0; i < 200; i++)
        WLIBCSzListPush(&second.p, ("other-" + std::to_string(i)).c_str());
    PWLIBSZLIST before = first.p;
    PWLIBSZLIST result = WLIBCSzListOr(&first.p, second.p, 0);
    EXPECT_EQ(result, first.p);
    EXPECT_NE(first.p, before);
    EXPECT_EQ(first.p->nItem, 201);

    std::unique_ptr<List> a(make({"a"}, OP_SORTED));
    std::unique_ptr<List> b(make({"b"}, OP_UNICODE_SORTED));
    EXPECT_EQ(WLIBCSzListOr(&a->p, b->p, 0), nullptr);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_EQ(WLIBCSzListOr(nullptr, b->p, 0), nullptr);
}
