// A DR plan's export and import named by paths that are not plain: a
// repeated slash names the same file as one, as root's tools take it, and
// every path refused says why, by kestdr and over the web API alike.
#include <string>
#include <vector>

#include "plan_codes.h"
#include "plan_peers.h"

namespace {

using PlanCodes::kFileError;
using PlanPeerTest::answerOf;
using PlanPeerTest::errorCode;
using PlanPeerTest::on;
using PlanPeerTest::PlanPeers;
using PlanPeerTest::quoted;

class PlanFilePaths : public PlanPeers {
protected:
    PlanFilePaths() : PlanPeers("drpaths") {}
};

TEST_F(PlanFilePaths, ARepeatedSlashNamesTheSameFileAndEveryRefusalSaysWhy) {
    const std::string id = create();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(waitTask(startSync(id))["state"], "done");
    on(a(), "mkdir /volume1/projects/out");

    // The administrator's export through kestdr, the path written with
    // slashes doubled: the file is made where the plain path names it.
    const Json::Value started =
        answerOf(kestdr(a(), {"plan", "export", id, "//volume1//projects/out//x.exp"}));
    ASSERT_EQ(started["success"], true) << started;
    const Json::Value exported = waitTask(started["data"]["task_id"].asString());
    ASSERT_EQ(exported["state"], "done") << exported;
    EXPECT_EQ(exported["result"]["path"], "/volume1/projects/out/x.exp") << exported;
    EXPECT_EQ(on(a(), "stat -c '%U %a %F' /volume1/projects/out/x.exp"), "root 600 regular file\n");

    // A peer's import on the DR site over the web API, the same way.
    on(b(), "kest-storage share-create incoming volume1");
    const std::string passed =
        std::string(TIDEWELL_BUILD_DIR) + "/kestdr-paths-" + std::to_string(getpid());
    on(a(), "cp /volume1/projects/out/x.exp " + quoted(passed));
    on(b(), "mv " + quoted(passed) + " /volume1/incoming/x.exp");
    Json::Value params(Json::objectValue);
    params["path"] = "/volume1/incoming///x.exp";
    const Json::Value imported = startOn(true, "import", id, params);
    EXPECT_EQ(imported["state"], "done") << imported;

    const struct {
        std::string path;
        int code;
        std::string why;
    } refused[] = {
        {"/volume1/projects/out/", 2,
         "\"/volume1/projects/out/\" ends in \"/\": it names a directory, and a DR plan's "
         "export writes a file"},
        {"/volume1/projects//out//", 2,
         "\"/volume1/projects//out//\" ends in \"/\": it names a directory, and a DR plan's "
         "export writes a file"},
        {"volume1/projects/out/y.exp", 2,
         "\"volume1/projects/out/y.exp\" is no absolute path: a DR plan's export writes a file "
         "named from \"/\""},
        {"/volume1/projects/../projects/y.exp", 2,
         "\"/volume1/projects/../projects/y.exp\" holds a \"..\" component: a DR plan's export "
         "writes a file named by a plain path, without \".\" or \"..\""},
        {"", 2,
         "no file path was given: a DR plan's export writes a file named by its absolute path"},
        // The directory itself, without the slash: the file check names it.
        {"/volume1//projects/out", kFileError,
         "/volume1/projects/out is a directory: an export writes a file"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.path);
        const Json::Value byTool = answerOf(kestdr(a(), {"plan", "export", id, c.path}));
        EXPECT_EQ(errorCode(byTool), c.code) << byTool;
        EXPECT_EQ(byTool["error"]["data"]["err_msg"], c.why) << byTool;
        Json::Value p(Json::objectValue);
        p["path"] = c.path;
        const Json::Value overApi = plan("export", id, p);
        EXPECT_EQ(errorCode(overApi), c.code) << overApi;
        EXPECT_EQ(overApi["error"]["data"]["err_msg"], c.why) << overApi;
    }
    EXPECT_EQ(on(a(), "ls -A /volume1/projects/out"), "x.exp\n");
}

}  // namespace
