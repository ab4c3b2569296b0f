// The hidden name under which a received snapshot is sealed in its final
// directory: one path component that a later session recognises, and that
// nothing a sender names can be mistaken for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receive/snapshot_placement.h"

namespace {

using KestBtrfsReplica::incomingNameOf;
using KestBtrfsReplica::isIncomingName;

TEST(IncomingName, IsHiddenRecognisedAndFitsOneComponent) {
    const std::string longest(255, 'n');
    const std::vector<std::string> names = {
        "s1",    "GMT+02-2026.12.14-15.00.00", ".dotted",
        longest, longest.substr(0, 246),       longest.substr(0, 245)};
    for (const std::string &name : names) {
        SCOPED_TRACE(name.size());
        const std::string hidden = incomingNameOf(name);
        EXPECT_EQ(hidden[0], '.');
        EXPECT_LE(hidden.size(), 255u);
        EXPECT_EQ(hidden.find('/'), std::string::npos);
        EXPECT_TRUE(isIncomingName(hidden));
        EXPECT_NE(hidden, name);
    }
    EXPECT_EQ(incomingNameOf("s1"), ".s1.incoming");
    // Two long names that share their beginning keep apart.
    EXPECT_NE(incomingNameOf(longest), incomingNameOf(longest.substr(0, 254) + "m"));
}

TEST(IncomingName, SnapshotNamesAreNotTakenForLeftovers) {
    for (const char *entry :
         {"s1", "incoming", ".incoming", "s1.incoming", ".s1.incomin", ".", ".."})
        EXPECT_FALSE(isIncomingName(entry)) << entry;
}

}  // namespace
