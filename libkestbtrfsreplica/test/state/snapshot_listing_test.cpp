// Snapshots listed on both ends of a real send: same names, same identities.
#include <gtest/gtest.h>

#include <string>

#include "json_ext.h"
#include "kestbtrfsreplica/utils.h"
#include "support/in_unit.h"

namespace {

using KestBtrfsReplica::Utils;

// Runs a shell script, records a failure with its text, and returns the result so that the caller
// can stop with ASSERT_TRUE. A pipeline has the status of its last command, so for a send piped
// into a receive it is the receive that decides.
bool sh(const std::string &script) {
    const int r = system(("set -e; " + script).c_str());
    EXPECT_EQ(r, 0) << script;
    return r == 0;
}

TEST(SnapshotListing, IncrementalSendListsAlikeOnBothVolumes) {
    TIDEWELL_IN_UNIT("256M", "256M");
    // The name with the later date is made first, so sorting by name would give the wrong order.
    // The first send is complete and the second is relative to it, so the receiver must take them
    // in this order. The plain directory among the snapshots must not show up in the listing.
    ASSERT_TRUE(sh(
        "btrfs -q subvolume create /volume1/share && mkdir -p /volume1/@sharesnap/share && "
        "dd if=/dev/urandom of=/volume1/share/a bs=64k count=4 status=none && "
        "btrfs -q subvolume snapshot -r /volume1/share /volume1/@sharesnap/share/GMT-2024.05.01 && "
        "echo more > /volume1/share/b && mkdir /volume1/@sharesnap/share/not-a-snapshot && "
        "btrfs -q subvolume snapshot -r /volume1/share /volume1/@sharesnap/share/GMT-2024.04.30 && "
        "mkdir -p /volume2/@sharesnap/share && "
        "/usr/bin/btrfs -q send /volume1/@sharesnap/share/GMT-2024.05.01 | "
        "  /usr/bin/btrfs -q receive /volume2/@sharesnap/share && "
        "/usr/bin/btrfs -q send -p /volume1/@sharesnap/share/GMT-2024.05.01 "
        "  /volume1/@sharesnap/share/GMT-2024.04.30 | "
        "  /usr/bin/btrfs -q receive /volume2/@sharesnap/share"));
    Json::Value sender, receiver;
    ASSERT_TRUE(Utils::processListSnap("/volume1/@sharesnap/share", sender));
    ASSERT_TRUE(Utils::processListSnap("/volume2/@sharesnap/share", receiver));
    // The order is the order the snapshots were made, not the names' order.
    Json::Value names;
    names.append("GMT-2024.05.01");
    names.append("GMT-2024.04.30");
    EXPECT_EQ(sender["snapshots"], names);
    EXPECT_EQ(receiver["snapshots"], names);
    ASSERT_EQ(sender["ruuid"].size(), 2u);
    // The receiver's copies are separate subvolumes, but each must be listed under the identity of
    // the snapshot it came from.
    EXPECT_EQ(receiver["ruuid"], sender["ruuid"]);
    // Without this check, two equal values on both sides would also satisfy the comparison above.
    EXPECT_NE(sender["ruuid"][0], sender["ruuid"][1]);
    std::string own;
    ASSERT_TRUE(Utils::getSnapRecvUUID("/volume1/@sharesnap/share/GMT-2024.05.01", own));
    EXPECT_EQ(sender["ruuid"][0].asString(), own);

    EXPECT_TRUE(Utils::isValidSubvols({"/volume2/@sharesnap/share/GMT-2024.05.01"}, "",
                                      {"/volume1/@sharesnap/share/GMT-2024.04.30"}));
    // The first path is a real snapshot, so it is the plain directory that makes the answer false.
    EXPECT_FALSE(Utils::isValidSubvols({"/volume1/@sharesnap/share/GMT-2024.05.01"},
                                       "/volume1/@sharesnap/share/not-a-snapshot", {}));
    EXPECT_TRUE(Utils::isBtrfsPath("/volume2/@sharesnap/share"));
    EXPECT_FALSE(Utils::isBtrfsPath("/tmp"));

    // Not a directory: nothing listed, no failure.
    Json::Value none;
    EXPECT_TRUE(Utils::processListSnap("/volume1/share/a", none));
    // This path is a directory, but the snapshot was taken before b was written and holds only the
    // file a, so there is nothing to list. The value staying null shows that neither call added
    // even empty arrays.
    EXPECT_TRUE(Utils::processListSnap("/volume2/@sharesnap/share/GMT-2024.05.01", none));
    EXPECT_TRUE(none.isNull()) << JsonExt::toString(none);
}

}  // namespace
