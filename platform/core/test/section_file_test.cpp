// Sectioned metadata files: what one import writes, the export reads back,
// and no text from an export file can add lines or sections of its own.
#include "section_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace {

using TidewellTest::readFile;

// A metadata file in a scratch directory of its own.
class TempFile {
public:
    std::string path() const { return dir_.file("meta"); }

private:
    // Held as a member so the directory's lifetime is tied to the TempFile: keep the object in
    // scope for as long as its path is in use.
    TidewellTest::TempDir dir_;
};

// Returns the result of WLIBCFileAddSection unchanged, because the tests tell 1 (section stored)
// from -1 (text refused).
int add(const std::string &path, const std::string &section,
        const std::map<std::string, std::string> &pairs) {
    WLIBSZHASH *hash = WLIBCSzHashAlloc(1024);
    // The setter takes the address of the pointer and so may change it; go on using hash itself,
    // not a copy saved earlier.
    for (auto &kv : pairs) WLIBCSzHashSetValue(&hash, kv.first.c_str(), kv.second.c_str());
    int ret = WLIBCFileAddSection(path.c_str(), section.c_str(), hash, 0);
    WLIBCSzHashFree(hash);
    return ret;
}

// The section as a map, or nullopt-like empty flag when it cannot be read.
bool get(const std::string &path, const std::string &section,
         std::map<std::string, std::string> &out) {
    WLIBSZHASH *hash = WLIBCSzHashAlloc(1024);
    int ret = WLIBCFileGetSection(path.c_str(), section.c_str(), &hash);
    // Cleared whatever the read returned, so a failed get cannot leave pairs from an earlier call
    // in out.
    out.clear();
    WLIBSZLIST *keys = WLIBCSzListAlloc(1024);
    WLIBCSzHashEnumKey(hash, &keys);
    for (int i = 0; i < keys->nItem; ++i) {
        const char *key = WLIBCSzListGet(keys, i);
        // Keys come from this same table, so the lookup has a value to give; the map holds its own
        // copies, which outlive the two frees below.
        out[key] = WLIBCSzHashGetValue(hash, key);
    }
    WLIBCSzListFree(keys);
    WLIBCSzHashFree(hash);
    return ret >= 0;
}

}  // namespace

// The values in s1 are ones a careless parser would alter: outer blanks, literal quotes, an empty
// string, and "a=b", which must be split at the first equals sign of eq=a=b.
TEST(SectionFileTest, SectionsRoundTripAndReplaceInPlace) {
    TempFile f;
    std::map<std::string, std::string> s1 = {{"desc", "first snapshot"},
                                             {"padded", "  blanks kept  "},
                                             {"quoted", "\"in quotes\""},
                                             {"empty", ""},
                                             {"eq", "a=b"}};
    ASSERT_EQ(add(f.path(), "s1", s1), 1);
    ASSERT_EQ(add(f.path(), "s2", {{"k", "v2"}}), 1);
    std::map<std::string, std::string> got;
    ASSERT_TRUE(get(f.path(), "s1", got));
    EXPECT_EQ(got, s1);
    // Replacing s1 keeps s2 and drops s1's old keys.
    ASSERT_EQ(add(f.path(), "s1", {{"only", "this"}}), 1);
    ASSERT_TRUE(get(f.path(), "s1", got));
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"only", "this"}}));
    ASSERT_TRUE(get(f.path(), "s2", got));
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"k", "v2"}}));
    // An absent section and an absent file both read as false.
    EXPECT_FALSE(get(f.path(), "s3", got));
    EXPECT_FALSE(get(f.path() + ".missing", "s1", got));

    EXPECT_EQ(WLIBCFileRemoveSection(f.path().c_str(), "s1"), 0);
    EXPECT_FALSE(get(f.path(), "s1", got));
    EXPECT_TRUE(get(f.path(), "s2", got));
    // Removing a section that is not there also returns 0, so the result does not tell whether
    // anything was removed.
    EXPECT_EQ(WLIBCFileRemoveSection(f.path().c_str(), "absent"), 0);
}

TEST(SectionFileTest, TablesCountAndEmptyInPlace) {
    WLIBSZHASH *hash = WLIBCSzHashAlloc(1024);
    ASSERT_NE(hash, nullptr);
    WLIBCSzHashSetValue(&hash, "a", "1");
    WLIBCSzHashSetValue(&hash, "b", "2");
    EXPECT_EQ(WLIBCSzHashPairNum(hash), 2);
    // Takes the pointer by value and empties the table without freeing it: hash can be filled
    // again and still needs its own free.
    WLIBCHashRemoveAll(hash);
    EXPECT_EQ(WLIBCSzHashPairNum(hash), 0);
    EXPECT_EQ(WLIBCSzHashGetValue(hash, "a"), nullptr);
    WLIBCSzHashSetValue(&hash, "c", "3");
    EXPECT_EQ(WLIBCSzHashPairNum(hash), 1);
    EXPECT_STREQ(WLIBCSzHashGetValue(hash, "c"), "3");
    WLIBCSzHashFree(hash);
    // A null table counts as -1, distinct from the 0 of an empty one.
    EXPECT_EQ(WLIBCSzHashPairNum(nullptr), -1);
}

// Written as is, the first case would turn one pair into three lines: k=v, then [evil], then k=1
// inside that new section.
TEST(SectionFileTest, TextThatWouldBreakTheFileIsRefused) {
    struct Case {
        const char *label;
        std::string section;
        std::map<std::string, std::string> pairs;
    } cases[] = {
        {"line feed in a value", "s", {{"k", "v\n[evil]\nk=1"}}},
        {"carriage return in a value", "s", {{"k", "v\rx"}}},
        {"line feed in a key", "s", {{"k\nx", "v"}}},
        {"equals sign in a key", "s", {{"k=x", "v"}}},
        {"key read as a section", "s", {{"[x", "]"}}},
        {"key read as a comment", "s", {{"#k", "v"}}},
        {"key with blanks around it", "s", {{" k", "v"}}},
        {"line feed in the section name", "s]\n[t", {{"k", "v"}}},
        {"empty section name", "", {{"k", "v"}}},
    };
    for (auto &c : cases) {
        TempFile f;
        // Gives the file contents to lose, so the comparison below also catches a refusal that
        // comes after the file was truncated or partly rewritten.
        ASSERT_EQ(add(f.path(), "keep", {{"a", "1"}}), 1);
        std::string before = readFile(f.path());
        EXPECT_EQ(add(f.path(), c.section, c.pairs), -1) << c.label;
        EXPECT_EQ(readFile(f.path()), before) << c.label;
    }
}
