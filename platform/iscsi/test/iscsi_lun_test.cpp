// LUNs of the iSCSI layer made the way an administrator does (the layer's
// calls and command), read back through the lookups, the files on the volume
// and the KEST.Core.Storage.iSCSILUN plug-in, inside units.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "json_ext.h"
#include "kest_iscsi.h"
#include "kestcore/error.h"
#include "support/in_unit.h"

namespace {

using TidewellTest::runCommand;
using TidewellTest::shellQuote;

// One LUN takes this uuid and a later case asks for it again under another name, so that the
// creation must fail on the uuid alone.
const char kUuid[] = "0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";

// The record is zeroed but for these fields, so uuid, directory name and lid start empty. A
// successful creation fills in the uuid and the lid, and the tests read them from the same record.
KESTISCSILUN lunRecord(const char *name, int type, unsigned flags,
                       const char *location = "/volume1") {
    KESTISCSILUN lun{};
    snprintf(lun.szName, sizeof lun.szName, "%s", name);
    snprintf(lun.szLocation, sizeof lun.szLocation, "%s", location);
    lun.type = type;
    lun.flags = flags;
    return lun;
}

// With -e the script ends at its first failing command, though in a pipeline only the last
// command's status counts. A failure is recorded without ending the test, so the caller still
// compares whatever was printed.
std::string shOut(const std::string &script) {
    TidewellTest::RunResult r = runCommand({"bash", "-ec", script});
    EXPECT_EQ(r.status, 0) << script << "\n" << r.out;
    return r.out;
}

// Creates a LUN per row, then checks the built path, the uuid at the head of the file and the
// stored record against one another.
TEST(IscsiLun, EachFlagAndTypeGetsItsFileWhoseHeadIsTheUuid) {
    TIDEWELL_IN_UNIT();
    // The flags are weighed before the type: 0x1 leads to EP_unmap, also together with 0x20
    // (0x21), and 0x20 alone leads to tmp. Without them the whole type picks the directory: 263 is
    // 256 + 7, yet it goes to BLUN and not to THIN, so a match on the low bits would fail here.
    // Under EP_unmap the uuid names the file itself, with no numbered file below it.
    struct Case {
        const char *name;
        int type;
        unsigned flags;
        const char *path;  // below /volume1/@iSCSI, with D the directory name
    } cases[] = {
        {"thin", 7, 0, "LUN/THIN/D/thin_00000"},   {"file", 3, 0, "LUN/FILE/D/file_00000"},
        {"blun", 263, 0, "LUN/BLUN/D/blun_00000"}, {"odd", 300, 0, "LUN/UNKNOWN/D/odd_00000"},
        {"made", 7, 0x20, "tmp/D/made_00000"},     {"unmapped", 7, 0x1, "EP_unmap/D"},
        {"both", 7, 0x21, "EP_unmap/D"},           {"unmappedblock", 1, 0x1, "EP_unmap/D"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KESTISCSILUN lun = lunRecord(c.name, c.type, c.flags);
        ASSERT_EQ(KESTiSCSILunCreate(&lun), 0) << std::hex << WLIBCErrGet();
        std::string want = std::string("/volume1/@iSCSI/") + c.path;
        // The directory name was left empty, so the uuid stands in for it. Only the first "/D" is
        // replaced, so a new row must not have a directory beginning with D before the
        // placeholder.
        want.replace(want.find("/D"), 2, std::string("/") + lun.szUuid);
        char path[KEST_ISCSI_PATH_SIZE];
        ASSERT_EQ(KESTiSCSILunFilePathGet(&lun, path, sizeof path), 0);
        EXPECT_EQ(path, want);
        char uuid[KEST_ISCSI_UUID_SIZE] = {};
        // Reading from the expected path, not from the returned one, proves that the file really
        // was made there.
        ASSERT_EQ(KESTiSCSIEpFileUuidGet(want.c_str(), uuid), 0);
        EXPECT_STREQ(uuid, lun.szUuid);

        KESTISCSILUN found{};
        ASSERT_EQ(KESTiSCSILunGetByLid(lun.lid, 0, &found), 0);
        EXPECT_STREQ(found.szUuid, lun.szUuid);
        EXPECT_EQ(found.type, c.type);
        EXPECT_EQ(found.flags, c.flags);
        EXPECT_STREQ(found.szLocation, "/volume1");
        // A new LUN has its own lid as retention id, and -1 says that no scheduled task is set.
        EXPECT_EQ(found.retentionId, lun.lid);
        EXPECT_EQ(found.schedTaskId, -1);
    }
    // A block LUN has no file: its path is empty and no uuid is read from it.
    KESTISCSILUN block = lunRecord("block", 1, 0);
    ASSERT_EQ(KESTiSCSILunCreate(&block), 0);
    // Starts as "x" so that the empty string below can only come from the call.
    char path[KEST_ISCSI_PATH_SIZE] = "x";
    ASSERT_EQ(KESTiSCSILunFilePathGet(&block, path, sizeof path), 0);
    EXPECT_STREQ(path, "");
    char uuid[KEST_ISCSI_UUID_SIZE];
    EXPECT_NE(KESTiSCSIEpFileUuidGet(path, uuid), 0);

    // The store is root's alone.
    struct stat st;
    ASSERT_EQ(stat("/var/lib/kestiscsi", &st), 0);
    // The mask drops the file type bits that stat reports along with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat("/var/lib/kestiscsi/luns.json", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Every refusal must come with its own error code, and afterwards the store and the volume must
// hold the first LUN and nothing else.
TEST(IscsiLun, BadNamesAndLocationsAreRefusedAndLeaveNothing) {
    TIDEWELL_IN_UNIT();
    KESTISCSILUN first = lunRecord("first", 7, 0);
    snprintf(first.szUuid, sizeof first.szUuid, "%s", kUuid);
    ASSERT_EQ(KESTiSCSILunCreate(&first), 0);
    struct Case {
        const char *what;
        KESTISCSILUN lun;
        int code;
    } cases[] = {
        {"name with a slash", lunRecord("a/b", 7, 0), 0x0D00},
        {"dot-dot name", lunRecord("..", 7, 0), 0x0D00},
        {"empty name", lunRecord("", 7, 0), 0x0D00},
        {"relative location", lunRecord("r", 7, 0, "volume1"), 0x0D00},
        {"missing location", lunRecord("m", 7, 0, "/volume9"), 0x0D00},
        {"name taken", lunRecord("first", 7, 0), 0x1500},
        {"uuid taken", lunRecord("other", 7, 0), 0x1500},
        {"uuid not a uuid", lunRecord("bad-uuid", 7, 0), 0x0D00},
        {"directory escapes", lunRecord("esc", 7, 0), 0x0D00},
    };
    // These lines reach rows of the table by position: 6 is the taken uuid, 7 the malformed one, 8
    // the escaping directory. A row added or moved above them shifts the numbers.
    snprintf(cases[6].lun.szUuid, sizeof cases[6].lun.szUuid, "%s", kUuid);
    snprintf(cases[7].lun.szUuid, sizeof cases[7].lun.szUuid, "../../etc/passwd");
    snprintf(cases[8].lun.szDirName, sizeof cases[8].lun.szDirName, "..");
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(KESTiSCSILunCreate(&c.lun), 0);
        EXPECT_EQ(WLIBCErrGet(), c.code);
    }
    PKESTISCSILUN all = nullptr;
    // Begins at -1, a count no listing gives, so the 1 below must have been written by the call.
    int count = -1;
    ASSERT_EQ(KESTiSCSILunEnum(&all, &count), 0);
    EXPECT_EQ(count, 1);
    KESTiSCSILunListFree(all);
    // A refused creation that had already made its file would raise this count to 2, even if no
    // record was stored.
    EXPECT_EQ(shOut("find /volume1/@iSCSI -type f | wc -l"), "1\n");
}

TEST(IscsiLun, PathThatDoesNotFitIsNotBuiltNorMade) {
    TIDEWELL_IN_UNIT();
    // A location deep enough that the LUN path passes 4094 characters.
    std::string deep = "/volume1";
    while (deep.size() < 3900) deep += "/" + std::string(200, 'd');
    shOut("mkdir -p " + shellQuote(deep));
    KESTISCSILUN lun = lunRecord("long", 7, 0, deep.c_str());
    // Twenty rounds of 201 characters bring the 8 of "/volume1" to 4028. With a 36-character uuid
    // as directory the full path would come to 4092, so this long name is needed to push it over
    // the limit.
    snprintf(lun.szDirName, sizeof lun.szDirName, "%s", std::string(200, 'x').c_str());
    EXPECT_NE(KESTiSCSILunCreate(&lun), 0);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    char path[KEST_ISCSI_PATH_SIZE];
    EXPECT_NE(KESTiSCSILunFilePathGet(&lun, path, sizeof path), 0);
    // A failed build leaves an empty string, not a path cut short that could name some other file.
    EXPECT_STREQ(path, "");
    PKESTISCSILUN all = nullptr;
    int count = -1;
    ASSERT_EQ(KESTiSCSILunEnum(&all, &count), 0);
    EXPECT_EQ(count, 0);
}

// Follows two LUNs through update and deletion, to show that a change to one leaves the other
// alone.
TEST(IscsiLun, SettingsPersistAndDeleteRemovesFileAndRecord) {
    TIDEWELL_IN_UNIT();
    KESTISCSILUN a = lunRecord("a", 7, 0), b = lunRecord("b", 3, 0);
    ASSERT_EQ(KESTiSCSILunCreate(&a), 0);
    ASSERT_EQ(KESTiSCSILunCreate(&b), 0);
    EXPECT_EQ(b.lid, a.lid + 1);
    a.appAware = 1;
    a.schedTaskId = 42;
    a.snapshotsLoaded = 1;
    a.type = 3;  // not a setting: stays as made
    ASSERT_EQ(KESTiSCSILunUpdate(&a), 0);
    KESTISCSILUN read{};
    // Looks the LUN up by uuid, so the values come from the store and not from the record changed
    // above.
    ASSERT_EQ(KESTiSCSILunGetByUuid(a.szUuid, &read), 0);
    EXPECT_EQ(read.appAware, 1);
    EXPECT_EQ(read.schedTaskId, 42);
    EXPECT_EQ(read.snapshotsLoaded, 1);
    EXPECT_EQ(read.type, 7);

    char path[KEST_ISCSI_PATH_SIZE];
    // The path is built while the LUN still exists, so that the check after the deletion knows
    // which file to look for.
    ASSERT_EQ(KESTiSCSILunFilePathGet(&a, path, sizeof path), 0);
    ASSERT_EQ(KESTiSCSILunDelete(a.lid), 0);
    EXPECT_NE(access(path, F_OK), 0);
    EXPECT_NE(KESTiSCSILunGetByLid(a.lid, 0, &read), 0);
    EXPECT_EQ(WLIBCErrGet(), 0x2000);
    // A second deletion of the same lid is an error, not a silent success.
    EXPECT_NE(KESTiSCSILunDelete(a.lid), 0);
    ASSERT_EQ(KESTiSCSILunGetByLid(b.lid, 0, &read), 0);
    // A new LUN never takes the id of one that still exists.
    KESTISCSILUN c = lunRecord("c", 7, 0);
    ASSERT_EQ(KESTiSCSILunCreate(&c), 0);
    EXPECT_GT(c.lid, b.lid);
}

// Goes through the command line and the web API instead of the library calls, so it also covers
// argument parsing, exit statuses and the shape of the answers.
TEST(IscsiLun, AdministratorCommandAndListMethod) {
    TIDEWELL_IN_UNIT();
    Json::Value made;
    ASSERT_TRUE(JsonExt::fromString(
        shOut("kest-iscsi lun-create vm1 /volume1 --type 15 --flags 0x20 --base disk"), made));
    EXPECT_EQ(made["type"].asInt(), 15);
    // The command takes flags in hexadecimal and prints them as a JSON number, here 32.
    EXPECT_EQ(made["flags"].asInt(), 0x20);
    const std::string uuid = made["uuid"].asString();
    // Flag 0x20 puts the file under tmp, and --base names it disk_00000 where the LUN's own name
    // would have given vm1_00000.
    EXPECT_EQ(shOut("head -c 36 /volume1/@iSCSI/tmp/" + uuid + "/disk_00000"), uuid);
    // Status 1 means the operation failed, here because the name is taken. Status 2 below means
    // the arguments were bad: "7x" is refused whole, not read as 7.
    EXPECT_EQ(runCommand({"kest-iscsi", "lun-create", "vm1", "/volume1"}).status, 1);
    EXPECT_EQ(runCommand({"kest-iscsi", "lun-create", "vm2", "/volume1", "--type", "7x"}).status,
              2);
    EXPECT_EQ(runCommand({"kest-iscsi", "lun-show", "99"}).status, 1);

    Json::Value answer;
    ASSERT_TRUE(JsonExt::fromString(
        shOut("/var/packages/Tidewell/target/bin/webapi-run --api KEST.Core.Storage.iSCSILUN "
              "--version 1 --method list --params '{\"additional\": [\"app_aware\", "
              "\"sched_task_id\", \"bogus\"]}'"),
        answer));
    ASSERT_TRUE(answer["success"].asBool()) << answer;
    const Json::Value &lun = answer["data"]["luns"][0];
    EXPECT_EQ(answer["data"]["total"].asInt(), 1);
    EXPECT_EQ(lun["uuid"].asString(), uuid);
    EXPECT_EQ(lun["name"].asString(), "vm1");
    EXPECT_EQ(lun["location"].asString(), "/volume1");
    EXPECT_FALSE(lun["app_aware"].asBool());
    EXPECT_EQ(lun["sched_task_id"].asInt(), -1);
    // An unknown additional field is dropped without failing the request, and a field that was not
    // asked for, such as dir_name, is left out.
    EXPECT_FALSE(lun.isMember("bogus"));
    EXPECT_FALSE(lun.isMember("dir_name"));

    // A failed answer makes the runner exit non-zero.
    ASSERT_TRUE(
        JsonExt::fromString(runCommand({"/var/packages/Tidewell/target/bin/webapi-run", "--api",
                                        "KEST.Core.Storage.iSCSILUN", "--version", "1", "--method",
                                        "list", "--params", R"({"additional": "app_aware"})"})
                                .out,
                            answer));
    // The parameter must be an array, so a bare string is answered with an error code even though
    // it names a valid field.
    EXPECT_EQ(answer["error"]["code"].asInt(), 101) << answer;

    // The whole output is compared, so the deletion must print nothing and the list must be an
    // empty array.
    EXPECT_EQ(shOut("kest-iscsi lun-delete " + std::to_string(made["lid"].asInt()) +
                    " && kest-iscsi lun-list"),
              "[]\n");
}

}  // namespace
