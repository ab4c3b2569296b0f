// Volume path parsing and service names as file names: pure text, no unit.
#include <gtest/gtest.h>

#include <string>

#include "kestcore/error.h"
#include "kestcore/service.h"
#include "kestcore/volume.h"
#include "test_support.h"

namespace {

// One path and what parsing it must give. The id and location count only when answer is 1; in the
// other rows they are fillers that are not compared.
struct ParseCase {
    const char *path;
    int answer;
    int id;
    int location;
};

TEST(VolumePathParse, Table) {
    // The number must run up to a slash or the end of the text: "/volume1a" is no volume at all
    // rather than volume 1, and "/volumeXa" has no digits after its prefix.
    const ParseCase cases[] = {
        {"/volume12/share", 1, 12, DEV_LOC_INTERNAL},
        {"/volume1", 1, 1, DEV_LOC_INTERNAL},
        {"/volume1a", 0, 0, 0},
        {"/volume1a/x", 0, 0, 0},
        {"/volumeUSB3/usbshare1", 1, 3, DEV_LOC_USB},
        {"/volumeSATA2/satashare", 1, 2, DEV_LOC_SATA},
        {"/volumeX4/share", 1, 4, DEV_LOC_EBOX},
        {"/volumeXa", 0, 0, 0},
        {"/volumeGluster7/brick", 1, 7, DEV_LOC_GLUSTERFS},
        {"/volume99999999999/share", 0, 0, 0},  // no int holds the number
        {"/mnt/volume1", 0, 0, 0},
        {"/vol", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const ParseCase &c : cases) {
        // Starts from an id and a location that no row expects, so a parser that answers 1 without
        // filling both fields is caught.
        KESTVolumeId id = {-1, DEV_LOC_TMPFS};
        EXPECT_EQ(KESTVolumePathParse(c.path, &id), c.answer) << c.path;
        if (c.answer != 1) continue;
        EXPECT_EQ(id.id, c.id) << c.path;
        EXPECT_EQ(id.location, c.location) << c.path;
    }
    kestcoretest::clearError();
    KESTVolumeId id;
    // A null argument gives -1 and sets the error record, while a path that is merely no volume
    // gives 0.
    EXPECT_EQ(KESTVolumePathParse(nullptr, &id), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_STREQ(WLIBCErrorGetFile(), "volume_path_parse");
    EXPECT_EQ(KESTVolumePathParse("/volume1", nullptr), -1);
}

struct InfoCase {
    const char *path;
    const char *volume;  // null: -1
    int location;
};

TEST(VolumePathInfoGet, Table) {
    // For USB and SATA paths the volume covers two components, so
    // "/volumeUSB1/usbshare1-2/dir/file" is cut after the share; for the others it ends at the
    // first. The share rules differ: "usbsharefoo" is kept whole, "satashareZ" is cut to
    // "satashare", and "satashare9" is refused although "satashare2-3" passes.
    const InfoCase cases[] = {
        {"/volumeUSB1/usbshare1-2/dir/file", "/volumeUSB1/usbshare1-2", DEV_LOC_USB},
        {"/volume1.snap_3/x", "/volume1.snap_3", DEV_LOC_INTERNAL},
        {"/volume1.snap_3", "/volume1.snap_3", DEV_LOC_INTERNAL},
        {"/volume2/share/dir", "/volume2", DEV_LOC_INTERNAL},
        {"/volume2", "/volume2", DEV_LOC_INTERNAL},
        {"/volumeGluster3/x", "/volumeGluster3", DEV_LOC_GLUSTERFS},
        {"/volumeX5/s", "/volumeX5", DEV_LOC_EBOX},
        {"/volumeUSB2/usbshare1/x", "/volumeUSB2/usbshare1", DEV_LOC_USB},
        {"/volumeUSB2/usbsharefoo", "/volumeUSB2/usbsharefoo", DEV_LOC_USB},
        {"/volumeUSB2/other/x", nullptr, 0},
        {"/volumeSATA1/satashare2-3/d", "/volumeSATA1/satashare2-3", DEV_LOC_SATA},
        {"/volumeSATA1/satashare/d", "/volumeSATA1/satashare", DEV_LOC_SATA},
        {"/volumeSATA1/satashare9/d", nullptr, 0},
        {"/volumeSATA/satashare4-5/d", "/volumeSATA/satashare4-5", DEV_LOC_SATA},
        {"/volumeSATA/satashareZ", "/volumeSATA/satashare", DEV_LOC_SATA},
        {"/volume1abc/x", nullptr, 0},
        {"/home/user", nullptr, 0},
    };
    for (const InfoCase &c : cases) {
        // Zeroed for each row so that no answer of the row before can satisfy the checks.
        KESTVolumePathInfo info = {};
        int rc = KESTVolumePathInfoGet(c.path, &info);
        if (!c.volume) {
            // Only the return value is fixed for a refused path; what info holds afterwards is not
            // checked.
            EXPECT_EQ(rc, -1) << c.path;
            continue;
        }
        EXPECT_EQ(rc, 0) << c.path;
        EXPECT_STREQ(info.szVolPath, c.volume) << c.path;
        EXPECT_EQ(info.location, c.location) << c.path;
    }
}

TEST(VolumePathInfoGet, LongComponentsNeverOverflowTheVolumePath) {
    KESTVolumePathInfo info;
    // Leaves no zero byte in the field, so a path stored without its terminator would fail the
    // comparison below.
    memset(&info, 'x', sizeof(info));
    // The share component alone is longer than the volume path's field.
    std::string path = "/volumeUSB1/usbshare" + std::string(200, 'a') + "/file";
    // The prefix has 20 characters, so the volume path would need 220: it must be refused, not cut
    // short. With 100 letters it needs 120 and must come back whole.
    EXPECT_EQ(KESTVolumePathInfoGet(path.c_str(), &info), -1);
    std::string fits = "/volumeUSB1/usbshare" + std::string(100, 'a');
    ASSERT_EQ(KESTVolumePathInfoGet(fits.c_str(), &info), 0);
    EXPECT_EQ(std::string(info.szVolPath), fits);
    kestcoretest::clearError();
    EXPECT_EQ(KESTVolumePathInfoGet(nullptr, &info), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
}

TEST(ServiceCfgConfigPathGet, LayersAndNamesThatAreNoFileName) {
    char buf[64];
    // The first argument picks the directory, the name becomes the file in it with ".cfg" added.
    // ASSERT stops the test before a buffer that was never filled is read.
    ASSERT_EQ(WLIBServiceCfgConfigPathGet(0, "nfs", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "/usr/kest/etc/kestservice.d/nfs.cfg");
    ASSERT_EQ(WLIBServiceCfgConfigPathGet(1, "nfs", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "/usr/kest/etc/kestservice.override/nfs.cfg");
    ASSERT_EQ(WLIBServiceCfgConfigPathGet(2, "nfs", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "/run/kestservice/service/nfs.cfg");
    // Ten bytes hold nine characters and the terminator. The call still answers 0, so success does
    // not prove that the path is complete.
    ASSERT_EQ(WLIBServiceCfgConfigPathGet(2, "nfs", buf, 10), 0);  // cut to the buffer
    EXPECT_STREQ(buf, "/run/kest");

    // Names that are empty, are a dot entry or contain a slash are refused, as they could lead out
    // of the layer's directory: "../x" would name a file one level above it.
    for (const char *name : {"", ".", "..", "../x", "a/b", "/etc/passwd"}) {
        kestcoretest::clearError();
        // Empties the buffer of the previous path, so the last check shows that a refused name
        // leaves no partial path behind.
        memset(buf, 0, sizeof(buf));
        EXPECT_EQ(WLIBServiceCfgConfigPathGet(1, name, buf, sizeof(buf)), -1) << name;
        EXPECT_EQ(WLIBC_ERR_BAD_PARAMETERS, WLIBCErrGet()) << name;
        EXPECT_STREQ(buf, "") << name;
    }
    // Just outside both ends of the valid layers, 0 to 2.
    for (int layer : {-1, 3}) EXPECT_EQ(WLIBServiceCfgConfigPathGet(layer, "nfs", buf, 64), -1);
    // A size of 0 has no room even for the terminator, so this is an error and not a cut path.
    EXPECT_EQ(WLIBServiceCfgConfigPathGet(0, "nfs", buf, 0), -1);
    EXPECT_EQ(WLIBServiceCfgConfigPathGet(0, nullptr, buf, 64), -1);
    EXPECT_EQ(WLIBServiceCfgConfigPathGet(0, "nfs", nullptr, 64), -1);
}

}  // namespace
