// Service configuration files in their three layer directories, inside a unit.
#include <dirent.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "kestcore/error.h"
#include "kestcore/service.h"
#include "test_support.h"

using kestcoretest::readFile;
using kestcoretest::writeFile;

namespace {

// The tests write JSON service files into the base, override and runtime directories, call the
// library, and compare what it returns with what is then on disk. Paths are built by one small
// helper per layer, and JSON is compared in the compact form that json-c prints. The fixture
// empties the three directories before and after each test, so a test sees just the files it wrote
// itself. Expected failures check the return value and, in many cases, the library's last error
// code, which is cleared beforehand so that an older code cannot satisfy the check.
const char kBase[] = WLIBSERVICE_CFG_BASE_DIR;
const char kOverride[] = WLIBSERVICE_CFG_OVERRIDE_DIR;
const char kRuntime[] = WLIBSERVICE_CFG_RUNTIME_DIR;
const char kError[] = WLIBSERVICE_CFG_ERROR_DIR;

std::string base(const std::string &name) { return std::string(kBase) + "/" + name + ".cfg"; }
std::string override_(const std::string &name) {
    return std::string(kOverride) + "/" + name + ".cfg";
}
std::string runtime(const std::string &name) { return std::string(kRuntime) + "/" + name + ".cfg"; }

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The compact text of a JSON text or object, for comparisons.
std::string compact(json_object *obj) {
    // The returned text belongs to the JSON object, so it is copied into a std::string while the
    // object still exists.
    return json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN);
}
// Text that does not parse becomes a marker without quotes, which no printed JSON value can equal.
// The object is released after its text was copied, and json_object_put accepts null. Members keep
// their order, so two objects with the same keys in a different order compare as different.
std::string compact(const std::string &text) {
    json_object *obj = json_tokener_parse(text.c_str());
    std::string out = obj ? compact(obj) : "<not json>";
    json_object_put(obj);
    return out;
}
std::string compactFile(const std::string &path) { return compact(readFile(path)); }

// Names starting with a dot are left out, which drops "." and ".." but also hidden files. A
// directory that cannot be opened gives an empty set, the same as an empty one.
std::set<std::string> names(const char *dir) {
    std::set<std::string> out;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

std::vector<std::string> items(const WLIBSZLIST *list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->nItem; i++) out.push_back(WLIBCSzListGet(list, i));
    return out;
}

// Passes the base file checks: auto_start is a string, upstart is a list with an entry, and
// required_resource is an object. Tests that overlay it rely on v1 and s1 sitting together under
// required_resource.
const char kValid[] =
    R"({"auto_start": "yes", "display_name": "Base",
        "init_job_map": {"upstart": ["job"]},
        "required_resource": {"volume": ["v1"], "share": ["s1"]}})";

// Every test starts with empty layer directories.
class ServiceCfg : public ::testing::Test {
protected:
    // The shell expands the star, so the directories stay and their visible content goes,
    // subdirectories included. With nothing to match, rm gets the literal star and -f still makes
    // it succeed.
    void SetUp() override {
        for (const char *dir : {kBase, kOverride, kRuntime})
            ASSERT_EQ(system(("rm -rf " + std::string(dir) + "/*").c_str()), 0);
    }
    void TearDown() override { SetUp(); }
};

// The fixture creates no directories, so this shows that the unit already has all three.
TEST_F(ServiceCfg, LayerDirectoriesExistInTheUnit) {
    for (const char *dir : {kBase, kOverride, kRuntime}) {
        struct stat st;
        ASSERT_EQ(stat(dir, &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
    }
}

// Layers are applied in the order base, override, runtime, and a later layer replaces a top-level
// key as a whole. The override names just share under required_resource, so the base's volume list
// v1 is gone from the result.
TEST_F(ServiceCfg, MergedViewOverlaysTopLevelKeys) {
    writeFile(base("svc"), kValid);
    json_object *merged = WLIBServiceCfgMergedObjectGet("svc");
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(compact(merged), compact(kValid));  // only a base file
    json_object_put(merged);

    writeFile(override_("svc"), R"({"auto_start": "no", "required_resource": {"share": ["s2"]}})");
    writeFile(runtime("svc"), R"({"display_name": "Runtime", "custom": ["c"]})");
    merged = WLIBServiceCfgMergedObjectGet("svc");
    ASSERT_NE(merged, nullptr);
    // The order matters in this comparison. A replaced key moves to the end: auto_start and
    // required_resource follow init_job_map after the override, then display_name and custom
    // follow from the runtime file.
    EXPECT_EQ(compact(merged), compact(R"({"init_job_map": {"upstart": ["job"]}, "auto_start": "no",
                          "required_resource": {"share": ["s2"]},
                          "display_name": "Runtime", "custom": ["c"]})"));
    json_object_put(merged);

    char buf[32];
    // The result is 1 for a value found, 0 for a key that is absent and -1 for an error.
    EXPECT_EQ(WLIBServiceCfgStringValueGet("svc", "display_name", buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "Runtime");
    // Four bytes hold "Run" and the terminating zero. The cut value still counts as found, so a
    // caller cannot tell from the result that it was shortened.
    EXPECT_EQ(WLIBServiceCfgStringValueGet("svc", "display_name", buf, 4), 1);
    EXPECT_STREQ(buf, "Run");
    EXPECT_EQ(WLIBServiceCfgStringValueGet("svc", "missing", buf, sizeof(buf)), 0);
    kestcoretest::clearError();
    // The key exists but holds an object, which is an error and not a missing key.
    EXPECT_EQ(WLIBServiceCfgStringValueGet("svc", "init_job_map", buf, sizeof(buf)), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x4000);
    // A service without any file is an error too, unlike a missing key in an existing service.
    EXPECT_EQ(WLIBServiceCfgStringValueGet("none", "display_name", buf, sizeof(buf)), -1);
    EXPECT_EQ(WLIBServiceCfgMergedObjectGet("none"), nullptr);
}

TEST_F(ServiceCfg, OverrideAndRuntimeFilesInOtherForms) {
    writeFile(base("svc"), kValid);
    // Not JSON: read as an empty object and left in place.
    writeFile(override_("svc"), "{not json");
    json_object *obj = WLIBServiceCfgRootObjectGet("svc", WLIBSERVICE_CFG_OVERRIDE);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(compact(obj), "{}");
    json_object_put(obj);
    EXPECT_TRUE(exists(override_("svc")));
    // JSON but not an object: removed when read.
    writeFile(runtime("svc"), "[1, 2]");
    EXPECT_EQ(WLIBServiceCfgRootObjectGet("svc", WLIBSERVICE_CFG_RUNTIME), nullptr);
    EXPECT_FALSE(exists(runtime("svc")));
    // Neither extra layer adds anything now: the broken override counts as empty and the runtime
    // file is gone. The view is therefore the base file unchanged.
    obj = WLIBServiceCfgMergedObjectGet("svc");
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(compact(obj), compact(kValid));
    json_object_put(obj);
}

// The run key comes from auto_start and pause together: yes gives 1, no gives 2, and pause gives
// 3. Letter case does not matter. A pause value of yes turns 1 into 3 but leaves 2 alone, so a
// service that is off stays off.
TEST_F(ServiceCfg, RunKeysAndPackages) {
    struct Case {
        const char *autoStart;
        const char *pause;  // null: no key
        // runKey is compared when rc is 0. The enabled column is 1 for run keys 1 and 3, and 0 for
        // run key 2 or a failed lookup.
        int rc, runKey, enabled;
    } cases[] = {
        {"yes", nullptr, 0, 1, 1},      {"YES", "yes", 0, 3, 1},
        {"Yes", "no", 0, 1, 1},         {"no", nullptr, 0, 2, 0},
        {"no", "yes", 0, 2, 0},         {"pause", nullptr, 0, 3, 1},
        {"pauseXYZ", nullptr, 0, 3, 1}, {"maybe", nullptr, -1, 0, 0},
        {"yes", "yesyes", 0, 1, 1},  // "pause" cut to "yesye"
    };
    for (const Case &c : cases) {
        // Puts the file together around the case's values. With auto_start yes and no pause it
        // reads {"auto_start": "yes", "init_job_map": {"upstart": ["j"]}}; the final brace is
        // added after the optional key.
        std::string text = std::string(R"({"auto_start": ")") + c.autoStart +
                           R"(", "init_job_map": {"upstart": ["j"]})" +
                           (c.pause ? std::string(R"(, "pause": ")") + c.pause + "\"" : "") + "}";
        // The same service is rewritten for each case, so the expected values hold only if the
        // library reads the file again on each call.
        writeFile(base("svc"), text);
        int runKey = 0;
        kestcoretest::clearError();
        EXPECT_EQ(WLIBServiceCfgServiceRunkeyGet("svc", &runKey), c.rc) << text;
        if (c.rc == 0)
            EXPECT_EQ(runKey, c.runKey) << text;
        else
            EXPECT_EQ(WLIBCErrGet(), 0x4000) << text;
        EXPECT_EQ(WLIBServiceIsEnabled("svc"), c.enabled) << text;
    }
    // The enabled check has no error result here: an unknown service and a null name both count as
    // not enabled.
    EXPECT_EQ(WLIBServiceIsEnabled("none"), 0);
    EXPECT_EQ(WLIBServiceIsEnabled(nullptr), 0);

    // is_package is compared exactly, unlike auto_start: "Yes" and a trailing blank both give 0,
    // as does a missing key.
    const struct {
        const char *value;
        int package;
    } packages[] = {{"yes", 1}, {"Yes", 0}, {"yes ", 0}, {nullptr, 0}};
    for (const auto &p : packages) {
        std::string text =
            std::string(R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]})") +
            (p.value ? std::string(R"(, "is_package": ")") + p.value + "\"" : "") + "}";
        writeFile(base("pkg"), text);
        EXPECT_EQ(WLIBServiceIsPackage("pkg"), p.package) << text;
    }
    EXPECT_EQ(WLIBServiceIsPackage(nullptr), 0);
}

// Enumerating the services checks each base file whose name ends in lower-case .cfg and moves the
// failing ones away. The table breaks one rule per file: no upstart list, an empty one, auto_start
// missing or not a string, a holder that is no object, an optional list that is present but empty,
// and content that is no JSON object.
TEST_F(ServiceCfg, InvalidBaseFilesMoveToTheErrorDirectory) {
    const struct {
        const char *name, *text;
    } files[] = {
        {"good.cfg", kValid},
        {"noupstart.cfg", R"({"auto_start": "yes", "init_job_map": {"sysv": ["x"]}})"},
        {"emptyupstart.cfg", R"({"auto_start": "yes", "init_job_map": {"upstart": []}})"},
        {"noauto.cfg", R"({"init_job_map": {"upstart": ["j"]}})"},
        {"wrongtype.cfg", R"({"auto_start": 1, "init_job_map": {"upstart": ["j"]}})"},
        {"badholder.cfg",
         R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]}, "required_resource": 3})"},
        {"emptyoptional.cfg",
         R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]}, "request_service": []})"},
        {"notjson.cfg", "auto_start=yes"},
        {"array.cfg", "[]"},
        {"old.cfg.bak", "not json"},
        {"note.txt", "not json"},
        {"GOOD.CFG", "not json"},
    };
    for (const auto &f : files) writeFile(std::string(kBase) + "/" + f.name, f.text);
    // A directory with a matching name must be neither listed nor moved.
    ASSERT_EQ(mkdir((std::string(kBase) + "/dir.cfg").c_str(), 0755), 0);

    // Reading a base file by name applies the same checks, so a file that is good JSON but has no
    // upstart list gives null.
    EXPECT_EQ(WLIBServiceCfgRootObjectGet("noupstart", WLIBSERVICE_CFG_BASE), nullptr);
    kestcoretest::clearError();
    // Content that breaks a rule and a file that does not exist both return -1; the error code
    // tells them apart, 0x4000 against 0x0700.
    EXPECT_EQ(WLIBServiceCfgValidate((std::string(kBase) + "/emptyupstart.cfg").c_str()), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x4000);
    EXPECT_EQ(WLIBServiceCfgValidate((std::string(kBase) + "/missing.cfg").c_str()), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0700);

    PWLIBSZLIST list = WLIBCSzListAlloc(1024);
    ASSERT_EQ(WLIBServiceEnum(&list), 0);
    // This enumeration returns bare service names, while WLIBServiceCfgEnum below returns full
    // paths.
    EXPECT_EQ(items(list), (std::vector<std::string>{"good"}));
    WLIBCSzListFree(list);
    // What stays is the good file, the entries whose names do not match, the directory, and the
    // new error directory, which lies inside the base directory.
    EXPECT_EQ(names(kBase), (std::set<std::string>{"good.cfg", "old.cfg.bak", "note.txt",
                                                   "GOOD.CFG", "dir.cfg", "error"}));
    EXPECT_EQ(
        names(kError),
        (std::set<std::string>{"noupstart.cfg", "emptyupstart.cfg", "noauto.cfg", "wrongtype.cfg",
                               "badholder.cfg", "emptyoptional.cfg", "notjson.cfg", "array.cfg"}));
    // The error directory is there now; enumerating again moves nothing more.
    list = WLIBCSzListAlloc(1024);
    ASSERT_EQ(WLIBServiceCfgEnum(&list), 0);
    EXPECT_EQ(items(list), (std::vector<std::string>{base("good")}));
    WLIBCSzListFree(list);
}

// The kind of list decides the layer it is written to: custom goes to the runtime file and volume
// to the override file. The base file is read but not changed by either.
TEST_F(ServiceCfg, ConfigInfoListsLandInTheirLayers) {
    writeFile(base("svc"), kValid);
    PWLIBSZLIST list = WLIBCSzListAlloc(256);
    WLIBCSzListPush(&list, "c1");
    WLIBCSzListPush(&list, "c2");
    ASSERT_EQ(WLIBServiceCfgConfigInfoSet("svc", SERVICE_CFG_INFO_CUSTOM, list), 0);
    // The new file holds just the key that was set, not a copy of the merged view.
    EXPECT_EQ(compactFile(runtime("svc")), compact(R"({"custom": ["c1", "c2"]})"));
    EXPECT_FALSE(exists(override_("svc")));
    struct stat st;
    ASSERT_EQ(stat(runtime("svc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // The same list is used again, so c1 and c2 have to go before v9 is added.
    WLIBCSzListRemoveAll(list);
    WLIBCSzListPush(&list, "v9");
    ASSERT_EQ(WLIBServiceCfgConfigInfoSet("svc", SERVICE_CFG_INFO_VOLUME, list), 0);
    EXPECT_EQ(compactFile(override_("svc")),
              compact(R"({"required_resource": {"volume": ["v9"]}})"));
    EXPECT_EQ(compactFile(base("svc")), compact(kValid));
    ASSERT_EQ(stat(override_("svc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(names(kOverride), (std::set<std::string>{"svc.cfg"}));  // no temporary left

    // Read through the merged view: the override's holder replaced the base's.
    PWLIBSZLIST got = WLIBCSzListAlloc(256);
    ASSERT_EQ(WLIBServiceCfgConfigInfoGet("svc", SERVICE_CFG_INFO_VOLUME, &got), 0);
    EXPECT_EQ(items(got), (std::vector<std::string>{"v9"}));
    // Reading appends to the list it is given. The override's required_resource has no share key
    // and hides the base's s1, so nothing is added and v9 is still the result of the previous
    // call.
    ASSERT_EQ(WLIBServiceCfgConfigInfoGet("svc", SERVICE_CFG_INFO_SHARE, &got), 0);
    EXPECT_EQ(items(got), (std::vector<std::string>{"v9"}));
    // The override has no init_job_map, so the base's job is still visible and is appended after
    // v9.
    ASSERT_EQ(WLIBServiceCfgConfigInfoGet("svc", SERVICE_CFG_INFO_UPSTART, &got), 0);
    EXPECT_EQ(items(got), (std::vector<std::string>{"v9", "job"}));

    // An empty list removes the key and keeps its holder.
    ASSERT_EQ(WLIBServiceCfgConfigInfoSet("svc", SERVICE_CFG_INFO_VOLUME, nullptr), 0);
    EXPECT_EQ(compactFile(override_("svc")), compact(R"({"required_resource": {}})"));
    WLIBCSzListRemoveAll(list);
    // A list without entries acts like the null list above. The runtime file stays behind as an
    // empty object and is not deleted.
    ASSERT_EQ(WLIBServiceCfgConfigInfoSet("svc", SERVICE_CFG_INFO_CUSTOM, list), 0);
    EXPECT_EQ(compactFile(runtime("svc")), "{}");

    // No holder in the merged view: an empty list, and success.
    writeFile(base("bare"), R"({"auto_start": "no", "init_job_map": {"upstart": ["j"]}})");
    // Emptied first, because a leftover v9 would hide whether the call added anything.
    WLIBCSzListRemoveAll(got);
    EXPECT_EQ(WLIBServiceCfgConfigInfoGet("bare", SERVICE_CFG_INFO_VOLUME, &got), 0);
    EXPECT_EQ(got->nItem, 0);

    kestcoretest::clearError();
    // Neither 3 nor 512 is accepted as a kind of list, for reading or for writing.
    EXPECT_EQ(WLIBServiceCfgConfigInfoGet("svc", 3, &got), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_EQ(WLIBServiceCfgConfigInfoSet("svc", 512, list), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    WLIBCSzListFree(got);
    WLIBCSzListFree(list);
}

TEST_F(ServiceCfg, WritesMakeTheirDirectoryAndReplaceUnreadableFiles) {
    // Takes away the runtime directory together with its parent, so the write has to create both
    // levels.
    ASSERT_EQ(system("rm -rf /run/kestservice"), 0);
    json_object *obj = json_tokener_parse(R"({"custom": ["x"]})");
    // The object stays with the caller: it is written twice, compared afterwards and released once
    // at the end.
    ASSERT_EQ(WLIBServiceCfgServiceObjectSet("svc", obj, WLIBSERVICE_CFG_RUNTIME), 0);
    struct stat st;
    ASSERT_EQ(stat(kRuntime, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(compactFile(runtime("svc")), compact(obj));

    writeFile(override_("svc"), "{broken");
    // The old content cannot be parsed, which does not stop the write; the file is replaced as a
    // whole.
    ASSERT_EQ(WLIBServiceCfgServiceObjectSet("svc", obj, WLIBSERVICE_CFG_OVERRIDE), 0);
    EXPECT_EQ(compactFile(override_("svc")), compact(obj));

    // A failure before the rename leaves the old file as it was.
    std::string blocked = std::string(kOverride) + "/file";
    writeFile(blocked, "old");
    kestcoretest::clearError();
    // A regular file stands where a directory would be needed, so "sub" cannot be created below it
    // and the write fails early.
    EXPECT_EQ(WLIBServiceCfgRootObjectSet((blocked + "/sub/x.cfg").c_str(), obj), -1);
    EXPECT_EQ(WLIBCErrGet(), 0xA100);
    EXPECT_EQ(readFile(blocked), "old");
    EXPECT_EQ(WLIBServiceCfgRootObjectSet(nullptr, obj), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_EQ(WLIBServiceCfgServiceObjectSet("svc", nullptr, 1), -1);
    json_object_put(obj);
}

// Names that are no single file name are refused before any file is looked at.
TEST_F(ServiceCfg, NamesThatAreNoFileNameTouchNothing) {
    // What "../victim" would name from each layer directory.
    const std::vector<std::string> victims = {"/usr/kest/etc/victim.cfg",
                                              "/run/kestservice/victim.cfg"};
    for (const std::string &v : victims) writeFile(v, R"({"custom": ["keep"]})");
    // A real service with the plain name exists as well. If a call reduced "../victim" to its last
    // part, it would find this file and succeed.
    writeFile(base("victim"), kValid);
    json_object *obj = json_tokener_parse(R"({"custom": ["evil"]})");
    PWLIBSZLIST list = WLIBCSzListAlloc(256);
    WLIBCSzListPush(&list, "evil");
    char buf[32];
    int runKey;
    for (const char *name :
         {"../victim", "..", ".", "", "a/../../victim", "/usr/kest/etc/victim"}) {
        // Clearing the code after each check forces the next call to set 0x0D00 itself.
        auto refused = [&](int rc) {
            EXPECT_EQ(rc, -1) << name;
            EXPECT_EQ(WLIBCErrGet(), 0x0D00) << name;
            kestcoretest::clearError();
        };
        kestcoretest::clearError();
        EXPECT_EQ(WLIBServiceCfgRootObjectGet(name, 1), nullptr) << name;
        EXPECT_EQ(WLIBCErrGet(), 0x0D00) << name;
        EXPECT_EQ(WLIBServiceCfgMergedObjectGet(name), nullptr) << name;
        kestcoretest::clearError();
        refused(WLIBServiceCfgServiceObjectSet(name, obj, WLIBSERVICE_CFG_OVERRIDE));
        refused(WLIBServiceCfgServiceObjectSet(name, obj, WLIBSERVICE_CFG_RUNTIME));
        refused(WLIBServiceCfgConfigInfoSet(name, SERVICE_CFG_INFO_CUSTOM, list));
        refused(WLIBServiceCfgConfigInfoSet(name, SERVICE_CFG_INFO_VOLUME, list));
        refused(WLIBServiceCfgStringValueGet(name, "auto_start", buf, sizeof(buf)));
        refused(WLIBServiceCfgServiceRunkeyGet(name, &runKey));
        // The enabled check answers 0 for such names, so it does not go through the helper that
        // expects -1.
        EXPECT_EQ(WLIBServiceIsEnabled(name), 0);
    }
    for (const std::string &v : victims)
        EXPECT_EQ(compactFile(v), compact(R"({"custom": ["keep"]})")) << v;
    // No write got as far as creating a file in either writable layer.
    EXPECT_EQ(names(kOverride), std::set<std::string>{});
    EXPECT_EQ(names(kRuntime), std::set<std::string>{});
    // The base directory has just the file written above, and no error directory was made.
    EXPECT_EQ(names("/usr/kest/etc/kestservice.d"), std::set<std::string>{"victim.cfg"});
    // These files lie outside the layer directories, so the fixture's cleanup does not reach them.
    for (const std::string &v : victims) unlink(v.c_str());
    json_object_put(obj);
    WLIBCSzListFree(list);
}

}  // namespace
