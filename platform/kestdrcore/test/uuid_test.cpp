/*
 * Checks KestDRCore's UUID text from both sides: generated ids must pass IsUUID and carry the
 * version 4 marks, and a table of near misses must fail it.
 */
#include "kestdrcore/uuid.h"

#include <gtest/gtest.h>

#include <set>

TEST(GenerateUUID, GivesDistinctVersion4Text) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string id = KestDRCore::GenerateUUID();
        ASSERT_TRUE(KestDRCore::IsUUID(id)) << id;
        // The text is grouped 8-4-4-4-12, so index 14 (8+1+4+1) opens the third group and index 19
        // opens the fourth.
        EXPECT_EQ('4', id[14]) << id;
        EXPECT_NE(std::string::npos, std::string("89ab").find(id[19])) << id;
        seen.insert(id);
    }
    EXPECT_EQ(100u, seen.size());
}

TEST(IsUUID, AcceptsOnlyTheDashedHexForm) {
    struct Case {
        const char *text;
        bool ok;
    } cases[] = {
        {"0b5e1f6e-3c1a-4f7e-9c55-1a2b3c4d5e6f", true},
        {"0B5E1F6E-3C1A-4F7E-9C55-1A2B3C4D5E6F", true},
        {"", false},
        {"0b5e1f6e3c1a4f7e9c551a2b3c4d5e6f", false},
        {"0b5e1f6e-3c1a-4f7e-9c55-1a2b3c4d5e6", false},
        {"0b5e1f6e-3c1a-4f7e-9c55-1a2b3c4d5e6f0", false},
        {"../../../../etc/passwd-aaaaaaaaaaaaa", false},
        {"0b5e1f6e-3c1a-4f7e-9c55/1a2b3c4d5e6f", false},
        {"0b5e1f6e-3c1a-4f7e-9c55-1a2b3c4d5e6g", false},
        {"0b5e1f6e-3c1a-4f7e-9c55-1a2b3c4d5e'f", false},
    };
    for (const Case &c : cases) EXPECT_EQ(c.ok, KestDRCore::IsUUID(c.text)) << c.text;
    // The explicit length 36 keeps the trailing NUL in the string; built from a plain literal it
    // would stop at 35 characters and test only the length.
    EXPECT_FALSE(KestDRCore::IsUUID(std::string("0b5e1f6e-3c1a-4f7e-9c55-1a2b3c4d5e6\0", 36)));
}
