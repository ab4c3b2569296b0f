// Volumes, mounted file systems and the cluster file-system role, inside a
// unit with two btrfs volumes (/volume1, /volume2) and the volume table that
// the unit was provisioned with.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kestcore/conf.h"
#include "kestcore/error.h"
#include "kestcore/fs.h"
#include "kestcore/glusterfs.h"
#include "kestcore/volume.h"
#include "test_support.h"

using kestcoretest::readFile;
using kestcoretest::writeFile;

namespace {

// The device mounted at point, from the mount table.
std::string deviceOf(const std::string &point) {
    // Each line is split into device, mount point and a remainder that is thrown away. The first
    // matching line wins, and a point that is not mounted gives an empty string. The kernel writes
    // a blank in a path as an escape, so a point with a blank would not match here.
    std::ifstream in("/proc/mounts");
    std::string dev, mnt, rest;
    while (in >> dev >> mnt && std::getline(in, rest))
        if (mnt == point) return dev;
    return "";
}

// Builds one line of the volume table in the order device, mount point, status, task, location,
// container. The device is looked up live, because the table has to name what is really mounted
// for the sizes and states to be found.
std::string row(const std::string &point, const std::string &status = "normal",
                const std::string &location = "loc-internal") {
    return deviceOf(point) + " " + point + " " + status + " none " + location + " cnr-internal\n";
}

// True when the shell command ran and exited with 0.
bool run(const std::string &command) { return system(command.c_str()) == 0; }

// Remounts a volume read-only for the life of the object.
class ReadOnly {
public:
    // A constructor cannot report the failure itself, so the test has to assert ok() before it
    // relies on the state.
    explicit ReadOnly(const std::string &point) : point_(point) {
        ok_ = run("mount -o remount,ro " + point_);
    }
    ~ReadOnly() {
        // Undone just when the remount worked, so a failed attempt leaves the mount options alone.
        if (ok_) run("mount -o remount,rw " + point_);
    }
    bool ok() const { return ok_; }

private:
    std::string point_;
    bool ok_;
};

// An ext4 file system on a loop device (detached when unmounted), mounted at point.
class Ext4Mount {
public:
    // The process id in the image name keeps test processes that run at the same time apart. Two
    // objects in one process would share the image.
    explicit Ext4Mount(const std::string &point)
        : point_(point), image_("/tmp/ext4-" + std::to_string(getpid()) + ".img") {
        // The commands are chained, so the first failure ends the sequence and ok() is false. The
        // -F flag lets mkfs work on a regular file instead of a block device.
        ok_ = run("truncate -s 32M " + image_ + " && mkfs.ext4 -q -F " + image_ +
                  " >/dev/null 2>&1 && mkdir -p '" + point_ + "' && mount -o loop " + image_ +
                  " '" + point_ + "'");
    }
    // Runs even after a failed setup, since the image or the directory may exist already. The
    // order matters: a directory cannot be removed while something is mounted on it.
    ~Ext4Mount() {
        umount(point_.c_str());
        rmdir(point_.c_str());
        unlink(image_.c_str());
    }
    bool ok() const { return ok_; }

private:
    std::string point_, image_;
    bool ok_;
};

// A copy of the fields the tests compare, with its own strings, so that it stays valid after the
// library's list has been freed.
struct Volume {
    int id;
    DEV_LOCATION loc;
    SPACE_CONTAINER_TYPE cnr;
    FSTYPE fsType;
    std::string devpath, mountpoint;
    int mounted, writeable;
    unsigned long long freesize, totalsize;
};

// Takes over the list and frees it once everything is copied; the caller must not use the pointer
// again. A null list gives an empty vector.
std::vector<Volume> volumes(KESTVOLINFOLIST *list) {
    std::vector<Volume> out;
    for (KESTVOLINFOLIST *n = list; n; n = n->next) {
        const KESTVOLInfo &v = n->sInfo;
        out.push_back({v.svi_id, v.svi_loc, v.svi_cnrtype, v.svi_fsType, v.svi_devpath,
                       v.svi_mountpoint, v.svi_mounted, v.svi_writeable, v.svi_freesize,
                       v.svi_totalsize});
    }
    KESTMountVolInfoFree(list);
    return out;
}

// Keeps the order and any duplicates, both of which the tests check.
std::vector<int> ids(const std::vector<Volume> &vols) {
    std::vector<int> out;
    for (const Volume &v : vols) out.push_back(v.id);
    return out;
}

// Each test writes its own volume table and cluster settings; the unit's own
// table comes back afterwards.
class VolumeTable : public ::testing::Test {
protected:
    void SetUp() override { saved_ = readFile(KEST_VOLUME_TABLE_FILE); }
    // Writing the saved text back also recreates the table for the next test when this one deleted
    // it.
    void TearDown() override {
        writeFile(KEST_VOLUME_TABLE_FILE, saved_);
        unlink(WLIBC_CONF_SETTINGS_FILE);
        unlink(KEST_GLUSTERFS_CONF_FILE);
    }
    static void table(const std::string &text) { writeFile(KEST_VOLUME_TABLE_FILE, text); }
    static void cluster(const std::string &settings, const std::string &conf) {
        writeFile(WLIBC_CONF_SETTINGS_FILE, settings);
        // The package directory may not exist in the unit yet, and writing the configuration needs
        // it.
        run("mkdir -p /var/packages/Brickhall/etc");
        writeFile(KEST_GLUSTERFS_CONF_FILE, conf);
    }
    std::string saved_;
};

// saved_ was read before any test text was written, so it is the table the unit came with.
TEST_F(VolumeTable, ProvisionedTableListsTheUnitsVolumes) {
    EXPECT_EQ(saved_, row("/volume1") + row("/volume2"));
    EXPECT_EQ(ids(volumes(KESTMountVolAllEnum(0, 0, 0))), (std::vector<int>{1, 2}));
}

// The rows are written with volume 2 first and still come back as 1, 2, so the enumeration orders
// by volume number and not by position in the table.
TEST_F(VolumeTable, VolumesInOrderWithSizesOfTheFileSystem) {
    table(row("/volume2") + row("/volume1"));
    kestcoretest::clearError();
    // Leaves an old error behind on purpose, to show that a successful call resets it.
    WLIBCErrSetEx(0x0900, "earlier", 1);
    std::vector<Volume> vols = volumes(KESTMountVolAllEnum(0, 0, 0));
    ASSERT_EQ(ids(vols), (std::vector<int>{1, 2}));
    EXPECT_EQ(WLIBCErrGet(), 0);  // a successful enumeration clears the error state
    for (const Volume &v : vols) {
        std::string point = "/volume" + std::to_string(v.id);
        struct statfs fs;
        ASSERT_EQ(statfs(point.c_str(), &fs), 0);
        EXPECT_EQ(v.mountpoint, point);
        EXPECT_EQ(v.devpath, deviceOf(point));
        EXPECT_EQ(v.loc, DEV_LOC_INTERNAL);
        EXPECT_EQ(v.cnr, SPACE_INTERNAL);
        EXPECT_EQ(v.fsType, FSTYPE_BTRFS);
        EXPECT_EQ(v.mounted, 1);
        EXPECT_EQ(v.writeable, 1);
        // One factor is widened before multiplying, so the product is computed in 64 bits. The
        // free size uses f_bavail, the blocks open to ordinary users, and not f_bfree, which
        // includes reserved ones.
        EXPECT_EQ(v.totalsize, static_cast<unsigned long long>(fs.f_bsize) * fs.f_blocks);
        EXPECT_EQ(v.freesize, static_cast<unsigned long long>(fs.f_bsize) * fs.f_bavail);
    }
    // With a first argument of 1, one of the two volumes is returned.
    EXPECT_EQ(volumes(KESTMountVolAllEnum(1, 0, 0)).size(), 1u);
    // Only internal volumes unless asked: a USB row is listed with mask 4 alone.
    table(row("/volume1") + "/dev/sdq1 /volumeUSB1/usbshare1 normal none loc-usb cnr-internal\n");
    EXPECT_EQ(ids(volumes(KESTMountVolAllEnum(0, 0, 0))), (std::vector<int>{1}));
    std::vector<Volume> usb = volumes(KESTMountVolAllEnum(0, DEV_LOC_USB, 0));
    ASSERT_EQ(usb.size(), 1u);
    EXPECT_EQ(usb[0].id, 1);
    EXPECT_EQ(usb[0].loc, DEV_LOC_USB);
    // Nothing is mounted at the USB point, yet the row is listed: the table decides what appears,
    // and the mount state is just reported.
    EXPECT_EQ(usb[0].mounted, 0);
    // Both volumes have the number 1, one internal and one USB, so the id alone does not identify
    // a volume.
    EXPECT_EQ(ids(volumes(KESTMountVolAllEnum(0, DEV_LOC_INTERNAL | DEV_LOC_USB, 0))),
              (std::vector<int>{1, 1}));
}

// Three different reasons make a volume not writable: its status in the table, a read-only mount,
// and no mount at all. All three volumes are still listed.
TEST_F(VolumeTable, ReadOnlyCrashedAndUnmountedVolumesAreNotWritable) {
    table(row("/volume1", "crashed") + row("/volume2") +
          "/dev/loop999 /volume7 normal building loc-internal cnr-cross\n");
    ReadOnly ro("/volume2");
    ASSERT_TRUE(ro.ok());
    std::vector<Volume> vols = volumes(KESTMountVolAllEnum(0, 0, 0));
    ASSERT_EQ(ids(vols), (std::vector<int>{1, 2, 7}));
    EXPECT_EQ(vols[0].mounted, 1);
    // The file system itself is mounted read-write; the crashed status in the table is what takes
    // the flag away.
    EXPECT_EQ(vols[0].writeable, 0);  // crashed
    EXPECT_EQ(vols[1].mounted, 1);
    EXPECT_EQ(vols[1].writeable, 0);  // read-only
    EXPECT_EQ(vols[2].mounted, 0);
    EXPECT_EQ(vols[2].writeable, 0);
    // Without a mount there is no file system to ask, so the type is the error value and the size
    // is 0. The container still comes from the table.
    EXPECT_EQ(vols[2].fsType, FSTYPE_ERR);
    EXPECT_EQ(vols[2].cnr, SPACE_CROSS_EBOX);
    EXPECT_EQ(vols[2].totalsize, 0u);
}

// Checks the table reader directly. Three of the seven lines survive, and the list starts with the
// last of them because it runs against file order.
TEST_F(VolumeTable, RowsInReverseFileOrderAndBadRowsSkipped) {
    // With "/dev/" in front the device path is 205 characters long, and that row is expected to be
    // dropped.
    std::string longDevice(200, 'd');
    // A line of several read pieces whose last piece alone looks like a row.
    std::string longLine =
        std::string(2100, 'x') + " /dev/sdz /volume5 normal none loc-internal cnr-internal\n";
    // In file order: a good row, one with five fields instead of six, one with an unknown
    // location, the overlong line, the overlong device, a good row with tabs and double blanks,
    // and a good last row without a line end.
    table(
        "/dev/sda1 /volume1 crashed building loc-internal cnr-internal\n"
        "/dev/sda2 /volume2 normal none loc-internal\n"
        "/dev/sda3 /volume3 normal none loc-cloud cnr-internal\n" +
        longLine + "/dev/" + longDevice + " /volume4 normal none loc-internal cnr-internal\n" +
        "\t/dev/sdb1\t/volumeX1  normal none loc-eunit cnr-eunit\n"
        "/dev/sdc1 /volumeUSB2/usbshare1 normal none loc-usb strange");
    KESTVolumeTableRow *rows = nullptr;
    kestcoretest::clearError();
    // Skipped rows do not make the call fail. The unknown location does leave its error code
    // behind, so a result of 0 does not mean that the error state is clear.
    ASSERT_EQ(KESTVolumeTableEnum(&rows, nullptr, nullptr), 0);
    EXPECT_EQ(WLIBCErrGet(), 0xF100);  // the loc-cloud row
    std::vector<std::string> points;
    for (KESTVolumeTableRow *r = rows; r; r = r->next) points.push_back(r->szMountPoint);
    EXPECT_EQ(points, (std::vector<std::string>{"/volumeUSB2/usbshare1", "/volumeX1", "/volume1"}));
    ASSERT_EQ(points.size(), 3u);
    EXPECT_STREQ(rows->szDevPath, "/dev/sdc1");
    EXPECT_EQ(rows->location, DEV_LOC_USB);
    // An unknown container name keeps the row and gives the undefined type, while an unknown
    // location drops the whole row.
    EXPECT_EQ(rows->cnrType, SPACE_UNDEFINED);
    EXPECT_EQ(rows->next->location, DEV_LOC_EBOX);
    EXPECT_EQ(rows->next->cnrType, SPACE_EBOX);
    const KESTVolumeTableRow *first = rows->next->next;
    EXPECT_EQ(first->status, KEST_VOLUME_STATUS_CRASHED);
    EXPECT_EQ(first->task, KEST_VOLUME_TASK_BUILDING);
    EXPECT_EQ(first->location, DEV_LOC_INTERNAL);
    EXPECT_EQ(first->cnrType, SPACE_INTERNAL);
    KESTVolumeTableFree(rows);

    // Filter answers: keep and end, and abort.
    auto endAtX = [](const KESTVolumeTableRow *r, void *) {
        // The filter sees rows in file order. /volume1 is kept, then /volumeX1 is kept and ends
        // the reading, so the USB row after it is not reached. The newest row is at the head of
        // the list, which is why /volumeX1 is checked first.
        return strcmp(r->szMountPoint, "/volumeX1") == 0 ? KEST_VOLTAB_KEEP_AND_END
                                                         : KEST_VOLTAB_KEEP;
    };
    rows = nullptr;
    ASSERT_EQ(KESTVolumeTableEnum(&rows, endAtX, nullptr), 0);
    ASSERT_NE(rows, nullptr);
    EXPECT_STREQ(rows->szMountPoint, "/volumeX1");
    KESTVolumeTableFree(rows);
    auto abortAtX = [](const KESTVolumeTableRow *r, void *) {
        return strcmp(r->szMountPoint, "/volumeX1") == 0 ? KEST_VOLTAB_ABORT : KEST_VOLTAB_KEEP;
    };
    rows = nullptr;
    // /volume1 had been kept before the abort, but the caller gets no partial list: rows stays
    // null.
    EXPECT_EQ(KESTVolumeTableEnum(&rows, abortAtX, nullptr), -1);
    EXPECT_EQ(rows, nullptr);

    // No table: success, and the list is left alone.
    unlink(KEST_VOLUME_TABLE_FILE);
    EXPECT_EQ(KESTVolumeTableEnum(&rows, nullptr, nullptr), 0);
    EXPECT_EQ(rows, nullptr);
    // An enumeration without volumes is a null list too, so null alone does not mean failure.
    EXPECT_EQ(KESTMountVolAllEnum(0, 0, 0), nullptr);
    kestcoretest::clearError();
    EXPECT_EQ(KESTVolumeTableEnum(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
}

TEST_F(VolumeTable, NonVolumeMountPointFailsTheEnumeration) {
    table(row("/volume1") + "/dev/sda9 /mnt/data normal none loc-internal cnr-internal\n");
    kestcoretest::clearError();
    // One row whose mount point is not a volume path ends the whole enumeration, and the good row
    // for /volume1 is not returned either. This is stricter than the table reader, which skips
    // rows it cannot use.
    EXPECT_EQ(KESTMountVolInfoEnum(0, 0), nullptr);
    EXPECT_EQ(WLIBCErrGet(), 0x8300);
}

// A volume with a brick directory at its top is left out of the list if the machine has the
// storage role and the caller did not ask for cluster volumes. Volume 1 has such a directory and
// volume 2 does not, so the expected ids are 2 alone or 1 and 2.
TEST_F(VolumeTable, ClusterBricksAreLeftOutOnAStorageNode) {
    ASSERT_EQ(mkdir("/volume1/@brick1", 0755), 0);
    struct Case {
        const char *conf;
        bool includeCluster;
        std::vector<int> ids;
    } cases[] = {
        {"gluster_id=c1\nrole=5\n", false, {2}},
        {"gluster_id=c1\nrole=5\n", true, {1, 2}},
        {"gluster_id=c1\nrole=4\n", false, {1, 2}},  // not a storage node
        {"role=5\n", false, {1, 2}},                 // no cluster id: no role
    };
    for (const Case &c : cases) {
        cluster("join_osmar_cms=yes\n", c.conf);
        EXPECT_EQ(ids(volumes(KESTMountVolAllEnum(0, 0, c.includeCluster ? 1 : 0))), c.ids)
            << c.conf << c.includeCluster;
    }
    // The last case left settings without a cluster id, so the storage role has to be written
    // again before the direct checks.
    cluster("join_osmar_cms=yes\n", "gluster_id=c1\nrole=5\n");
    // A path below the volume is enough; the volume it lies on is examined. The answer is 1 for
    // used, 0 for a volume that is not used, and -1 for a path on no volume or a null path.
    EXPECT_EQ(KESTVolumeIsUsedByGlusterfs("/volume1/share"), 1);
    EXPECT_EQ(KESTVolumeIsUsedByGlusterfs("/volume2"), 0);
    EXPECT_EQ(KESTVolumeIsUsedByGlusterfs("/volumeUSB1/usbshare1"), 0);
    EXPECT_EQ(KESTVolumeIsUsedByGlusterfs("/elsewhere"), -1);
    EXPECT_EQ(KESTVolumeIsUsedByGlusterfs(nullptr), -1);
    // The fixture restores just the table and the settings, so the directory has to be removed
    // here.
    rmdir("/volume1/@brick1");
}

// The result array runs parallel to the list of points: slot 0 belongs to /volume1, slot 1 to
// /volume9. The return value counts the filled slots, and a point that is not mounted leaves its
// slot null.
TEST(FileSystems, RecordsOfMountedPointsOnly) {
    PWLIBSZLIST points = WLIBCSzListAlloc(1024);
    WLIBCSzListPush(&points, "/volume1");
    WLIBCSzListPush(&points, "/volume9");
    FS_INFO **slots = nullptr;
    ASSERT_EQ(FSInfoGetAll(points, &slots), 1);
    // The list is freed before the records are read, so they must not point into it.
    WLIBCSzListFree(points);
    ASSERT_NE(slots, nullptr);
    ASSERT_NE(slots[0], nullptr);
    EXPECT_EQ(slots[1], nullptr);
    struct statfs fs;
    ASSERT_EQ(statfs("/volume1", &fs), 0);
    const FS_INFO &info = *slots[0];
    EXPECT_STREQ(info.szMountPath, "/volume1");
    EXPECT_EQ(info.szDevPath, deviceOf("/volume1"));
    EXPECT_EQ(info.fsType, FSTYPE_BTRFS);
    EXPECT_EQ(info.state, FS_STATE_READ_WRITE);
    EXPECT_EQ(info.ullTotalSize, static_cast<unsigned long long>(fs.f_bsize) * fs.f_blocks);
    EXPECT_EQ(info.ullTotalInodes, fs.f_files);
    EXPECT_EQ(KESTFSGetFSAvailSize("/volume1"),
              static_cast<unsigned long long>(fs.f_bsize) * fs.f_bavail);
    // Records and array are separate allocations: each record goes through FSInfoFree, then the
    // array itself through free.
    FSInfoFree(slots[0]);
    free(slots);
}

TEST(FileSystems, TypesAndReadOnlyState) {
    FS_INFO *info = nullptr;
    ASSERT_EQ(FSInfoGet("/tmp", &info), 1);
    // A tmpfs is reported as ext3.
    EXPECT_EQ(info->fsType, FSTYPE_EXT3);  // tmpfs
    FSInfoFree(info);

    // Stays mounted until the test ends, so /volume3 also shows up in the path lists further down.
    Ext4Mount ext4("/volume3");
    ASSERT_TRUE(ext4.ok());
    ASSERT_EQ(FSInfoGet("/volume3", &info), 1);
    EXPECT_EQ(info->fsType, FSTYPE_EXT4);
    FSInfoFree(info);

    // A type decided by name does not carry over to a later line: a bind
    // mount of a btrfs volume listed after the ext4 one stays btrfs.
    ASSERT_EQ(mkdir("/run/bound", 0755), 0);
    // Mounted after the ext4 volume, so its line comes later in the mount table, which is the
    // order this check needs.
    ASSERT_EQ(mount("/volume1", "/run/bound", nullptr, MS_BIND, nullptr), 0);
    PWLIBSZLIST points = WLIBCSzListAlloc(1024);
    for (const char *p : {"/run/bound", "/volume3", "/volume3"}) WLIBCSzListPush(&points, p);
    FS_INFO **slots = nullptr;
    // Three points were asked for, but /volume3 is there twice and its single mount line fills
    // just the first of its slots. The count is therefore 2.
    EXPECT_EQ(FSInfoGetAll(points, &slots), 2);
    WLIBCSzListFree(points);
    ASSERT_NE(slots, nullptr);
    ASSERT_TRUE(slots[0] && slots[1]);
    EXPECT_EQ(slots[0]->fsType, FSTYPE_BTRFS);
    EXPECT_EQ(slots[1]->fsType, FSTYPE_EXT4);
    EXPECT_EQ(slots[2], nullptr);  // one mount line fills one slot
    // The third slot is null and is passed as well, so this loop relies on FSInfoFree accepting
    // null.
    for (int i = 0; i < 3; i++) FSInfoFree(slots[i]);
    free(slots);
    umount("/run/bound");
    rmdir("/run/bound");

    // From here on volume 2 is read-only, which gives the path filters below one volume to tell
    // from the others.
    ReadOnly ro("/volume2");
    ASSERT_TRUE(ro.ok());
    ASSERT_EQ(FSInfoGet("/volume2", &info), 1);
    EXPECT_EQ(info->fsType, FSTYPE_BTRFS);
    EXPECT_EQ(info->state, FS_STATE_READ_ONLY);
    FSInfoFree(info);

    // Returns a set, so the order of the mounts does not matter. A gtest ASSERT needs a function
    // returning void, so the check inside is an EXPECT.
    auto listed = [](const KESTFS_MOUNT_FILTER *filter) {
        PWLIBSZLIST list = WLIBCSzListAlloc(1024);
        EXPECT_EQ(KESTFSPathEnum(filter, &list), 0);
        std::set<std::string> out;
        for (int i = 0; i < list->nItem; i++) out.insert(WLIBCSzListGet(list, i));
        WLIBCSzListFree(list);
        return out;
    };
    // The filter holds a path prefix and a wanted mount state. The prefix keeps the unit's other
    // mounts out of the exact comparisons.
    KESTFS_MOUNT_FILTER readOnly = {"/volume", KESTFS_MOUNT_RO};
    EXPECT_EQ(listed(&readOnly), (std::set<std::string>{"/volume2"}));
    KESTFS_MOUNT_FILTER readWrite = {"/volume", KESTFS_MOUNT_RW};
    EXPECT_EQ(listed(&readWrite), (std::set<std::string>{"/volume1", "/volume3"}));
    // A state of 0 matches read-only and read-write mounts alike.
    KESTFS_MOUNT_FILTER any = {"/volume", 0};
    EXPECT_EQ(listed(&any), (std::set<std::string>{"/volume1", "/volume2", "/volume3"}));
    // Without a filter other mounts appear too, and their number depends on the unit, so just
    // three known ones are looked for.
    std::set<std::string> all = listed(nullptr);
    EXPECT_TRUE(all.count("/") && all.count("/tmp") && all.count("/volume2"));
}

// The kernel writes the blank as \040 in the mount table. The lookup has to turn it back before
// comparing, and the record has to carry the real path.
TEST(FileSystems, MountPointWithABlank) {
    const char *point = "/run/with blank";
    ASSERT_EQ(mkdir(point, 0755), 0);
    ASSERT_EQ(mount("tmpfs", point, "tmpfs", 0, nullptr), 0);
    FS_INFO *info = nullptr;
    EXPECT_EQ(FSInfoGet(point, &info), 1);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->szMountPath, point);
    FSInfoFree(info);
    umount(point);
    rmdir(point);
}

// The cluster package's settings, each case in a fresh state.
class GlusterRole : public ::testing::Test {
protected:
    void TearDown() override {
        unlink(WLIBC_CONF_SETTINGS_FILE);
        unlink(KEST_GLUSTERFS_CONF_FILE);
    }
    // Both files are deleted first, so a null argument means that the file is absent and not that
    // the previous case's content stays.
    static void set(const char *settings, const char *conf) {
        unlink(WLIBC_CONF_SETTINGS_FILE);
        unlink(KEST_GLUSTERFS_CONF_FILE);
        if (settings) writeFile(WLIBC_CONF_SETTINGS_FILE, settings);
        run("mkdir -p /var/packages/Brickhall/etc");
        if (conf) writeFile(KEST_GLUSTERFS_CONF_FILE, conf);
    }
};

// A role counts when join_osmar_cms is yes in any letter case, a cluster id is set, and the role
// is a whole number: 15 is accepted, while 16, 0 and -1 are not. Everything else in the table
// reads as role 0, not as an error. Roles 5 and 15 are storage nodes, role 4 is not.
TEST_F(GlusterRole, Table) {
    struct Case {
        const char *settings, *conf;
        int role, storage;
    } cases[] = {
        {nullptr, "gluster_id=c1\nrole=5\n", 0, 0},
        {"join_osmar_cms=no\n", "gluster_id=c1\nrole=5\n", 0, 0},
        {"join_osmar_cms=YES\n", "gluster_id=c1\nrole=5\n", 5, 1},
        {"join_osmar_cms=yes\n", "gluster_id=c1\nrole=4\n", 4, 0},
        {"join_osmar_cms=yes\n", "gluster_id=c1\nrole=15\n", 15, 1},
        {"join_osmar_cms=yes\n", "gluster_id=c1\nrole=16\n", 0, 0},
        {"join_osmar_cms=yes\n", "gluster_id=c1\nrole=0\n", 0, 0},
        {"join_osmar_cms=yes\n", "gluster_id=c1\nrole=-1\n", 0, 0},
        {"join_osmar_cms=yes\n", "gluster_id=c1\nrole=five\n", 0, 0},
        {"join_osmar_cms=yes\n", "gluster_id=c1\nrole=5x\n", 0, 0},
        {"join_osmar_cms=yes\n", "gluster_id=c1\n", 0, 0},
        {"join_osmar_cms=yes\n", "role=5\n", 0, 0},  // no cluster id
        {"join_osmar_cms=yes\n", nullptr, 0, 0},     // no package configuration
    };
    for (const Case &c : cases) {
        set(c.settings, c.conf);
        // A dash stands for a file that is absent, so a failure message shows which case it was.
        std::string what = std::string(c.settings ? c.settings : "-") + (c.conf ? c.conf : "-");
        EXPECT_EQ(KESTGlusterfsRoleGet(), c.role) << what;
        EXPECT_EQ(KESTGlusterfsIsStorageNode(), c.storage) << what;
    }
}

TEST_F(GlusterRole, ClusterId) {
    char id[64];
    set("join_osmar_cms=yes\n", "gluster_id=cluster-7\nrole=4\n");
    // The result is the length with the terminating zero: "cluster-7" has 9 characters, which
    // gives 10.
    EXPECT_EQ(KESTGlusterfsIdGet(id, sizeof(id)), 10);
    EXPECT_STREQ(id, "cluster-7");
    // The buffer must have at least 64 bytes, whatever the length of the id. The id would fit
    // easily into 63, and the call is still refused.
    EXPECT_EQ(KESTGlusterfsIdGet(id, 63), -1);
    EXPECT_EQ(KESTGlusterfsIdGet(nullptr, 64), -1);
    EXPECT_EQ(KESTGlusterfsRoleTest(4), 1);
    EXPECT_EQ(KESTGlusterfsRoleTest(3), 0);
    // An id that does not fit the 64-byte field is a failed read, never an overflow.
    set("join_osmar_cms=yes\n", ("gluster_id=" + std::string(80, 'i') + "\nrole=4\n").c_str());
    // The role line itself is good, but the id is read along with it, and its failure makes the
    // whole call return -1 instead of role 0.
    EXPECT_EQ(KESTGlusterfsRoleGet(), -1);
    // Without a role the size is not looked at.
    set("join_osmar_cms=yes\n", "gluster_id=cluster-7\nrole=0\n");
    EXPECT_EQ(KESTGlusterfsIdGet(id, 63), 0);
    set(nullptr, "gluster_id=cluster-7\nrole=4\n");
    // Without the settings file there is no role either, so the short buffer again gives 0 and not
    // -1.
    EXPECT_EQ(KESTGlusterfsIdGet(id, 63), 0);
}

}  // namespace
