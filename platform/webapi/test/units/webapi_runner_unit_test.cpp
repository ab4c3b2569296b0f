// The one-shot runner in a unit: APIRunner::Exec and the command line give
// the same envelope for the frame's test plug-in and for KEST.Core.System,
// and a handler that crashes, throws or misbehaves costs only its request.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "json_ext.h"
#include "support/test_unit.h"
#include "unit_log.h"

namespace {

using TidewellTest::shellQuote;
using TidewellTest::Unit;

const std::string kBuild = TIDEWELL_BUILD_DIR;
const std::string kTarget = "/var/packages/Tidewell/target";

class RunnerInUnit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        unit_ = new Unit("webapi-runner");
        ASSERT_TRUE(unit_->ok());
        ASSERT_EQ(unit_
                      ->sh("cp " + std::string(FRAME_TEST_DESCRIPTOR) + " " + kTarget +
                           "/webapi/ && mkdir -p /usr/kest/etc/osapi && echo "
                           "'{\"version\":\"6.2\",\"build\":7321}' > "
                           "/usr/kest/etc/osapi/system.conf")
                      .status,
                  0);
    }
    static void TearDownTestSuite() {
        delete unit_;
        unit_ = nullptr;
    }

    // The answer through APIRunner::Exec, checked to equal the one the
    // command line prints.
    static Json::Value call(const std::string &api, int version, const std::string &method,
                            const std::string &params) {
        auto viaExec =
            unit_->exec({WEBAPI_EXEC_TOOL, api, std::to_string(version), method, params});
        auto viaCli = unit_->sh(kTarget + "/bin/webapi-run --api " + shellQuote(api) +
                                " --version " + std::to_string(version) + " --method " +
                                shellQuote(method) + " --params " + shellQuote(params));
        Json::Value a, b;
        EXPECT_TRUE(JsonExt::fromString(viaExec.out, a)) << viaExec.out;
        EXPECT_TRUE(JsonExt::fromString(viaCli.out, b)) << viaCli.out;
        EXPECT_EQ(a, b) << method;
        EXPECT_EQ(viaExec.status, 0);
        bool success = a["success"].isBool() && a["success"].asBool();
        EXPECT_EQ(viaCli.status, success ? 0 : 1) << viaCli.out;
        return a;
    }

    // The effective ids of the web API account, as the "ids" method shows
    // them; empty when the unit has no such account.
    static std::string accountIds() {
        auto id = unit_->sh(
            "printf '{\"egid\":%s,\"euid\":%s}' $(id -g kestwebapi) "
            "$(id -u kestwebapi)");
        return id.status == 0 ? id.out : "";
    }

    static int errorOf(const Json::Value &answer) {
        if (!answer["error"].isObject() || !answer["error"]["code"].isInt()) return 0;
        return answer["error"]["code"].asInt();
    }

    static Unit *unit_;
};

Unit *RunnerInUnit::unit_ = nullptr;

TEST_F(RunnerInUnit, SystemInfoAnswersTheConfiguredFirmware) {
    Json::Value a = call("KEST.Core.System", 2, "info", R"({"type":"firmware"})");
    EXPECT_EQ(JsonExt::toString(a), R"({"data":{"firmware_ver":"6.2-7321"},"success":true})");
    EXPECT_EQ(errorOf(call("KEST.Core.System", 1, "info", "{}")), 104);
    EXPECT_EQ(errorOf(call("KEST.Core.System", 3, "info", "{}")), 104);
    EXPECT_EQ(errorOf(call("KEST.Core.System", -1, "info", "{}")), 104);
    EXPECT_EQ(errorOf(call("KEST.Core.System", 2, "reboot", "{}")), 103);
    EXPECT_EQ(errorOf(call("KEST.Core.Nothing", 1, "info", "{}")), 102);
}

TEST_F(RunnerInUnit, ParametersReachTheHandlerWithTheirTypes) {
    Json::Value a = call("KEST.Test.Frame", 1, "echo",
                         R"({"text":"t","count":3,"flag":true,"object":{"k":1},"list":[1]})");
    ASSERT_TRUE(a["success"].asBool()) << a;
    EXPECT_EQ(JsonExt::toString(a["data"]),
              R"({"count":3,"flag":true,"list":[1],"object":{"k":1},"text":"t","user":"admin"})");
    // Missing, empty, wrongly typed: the plug-in's bad-parameter code.
    for (const char *bad :
         {R"({"count":3})", R"({"text":"","count":3})", R"({"text":"t","count":"3"})",
          R"({"text":"t","count":3,"flag":1})", R"({"text":"t","count":3,"list":{}})"}) {
        EXPECT_EQ(errorOf(call("KEST.Test.Frame", 1, "echo", bad)), 1001) << bad;
    }
    // Parameters that are not an object, or not JSON, are a bad request.
    EXPECT_EQ(errorOf(call("KEST.Test.Frame", 1, "echo", "[1]")), 101);
    auto notJson = unit_->sh(kTarget +
                             "/bin/webapi-run --api KEST.Test.Frame --version 1 --method echo "
                             "--params '{\"text\":'");
    EXPECT_EQ(notJson.out, "{\"error\":{\"code\":101},\"success\":false}\n");
}

TEST_F(RunnerInUnit, OneAnswerPerRequestWhateverTheHandlerDoes) {
    EXPECT_EQ(errorOf(call("KEST.Test.Frame", 1, "crash", "{}")), 100);
    EXPECT_EQ(errorOf(call("KEST.Test.Frame", 1, "throw", "{}")), 100);
    EXPECT_EQ(errorOf(call("KEST.Test.Frame", 1, "silent", "{}")), 100);
    EXPECT_EQ(errorOf(call("KEST.Test.Frame", 1, "twice", "{}")), 1099);  // the first holds
    Json::Value printed = call("KEST.Test.Frame", 1, "print", "{}");
    EXPECT_EQ(printed["data"], "printed");
    EXPECT_NE(WebAPITest::logWhenSeen(*unit_, "[twice] version 1 answered 2 times")
                  .find("handler of [KEST.Test.Frame] [twice] version 1 answered 2 times"),
              std::string::npos);
}

TEST_F(RunnerInUnit, PrivilegeSectionOfAnUnprivilegedHandler) {
    Json::Value a = call("KEST.Test.Frame", 1, "ids", "{}");
    ASSERT_TRUE(a["success"].asBool()) << a;
    const Json::Value &d = a["data"];
    const std::string account = accountIds();
    ASSERT_NE(account, "") << "the unit has no web API account";
    EXPECT_EQ(JsonExt::toString(d["before"]), account);
    EXPECT_EQ(JsonExt::toString(d["inside"]), R"({"egid":0,"euid":0})");
    EXPECT_EQ(JsonExt::toString(d["after"]), account);
    EXPECT_EQ(d["enter_errno"], 0);
    EXPECT_EQ(d["leave_errno"], 0);
    // Enter: group then user; leave: the user once more, then silent restores.
    // Two runs of "ids" (Exec and the command line) log the same lines.
    // Both runs' last line, the leave's, is the one to wait for.
    std::string log = WebAPITest::logWhenSeen(*unit_, "WARNING: setresuid(-1, 0, -1)", 4);
    std::string seen;
    size_t pos = 0;
    while ((pos = log.find("<38>", pos)) != std::string::npos) {
        size_t end = log.find('\n', pos);
        std::string line = log.substr(pos, end - pos);
        size_t w = line.find("frame_test_plugin.cpp:");
        if (w != std::string::npos) seen += line.substr(line.find("WARNING")) + "\n";
        pos = end;
    }
    std::string once =
        "WARNING: setresgid(-1, 0, -1)\nWARNING: setresuid(-1, 0, -1)\n"
        "WARNING: setresuid(-1, 0, -1)\n";
    EXPECT_EQ(seen, once + once);
}

// A handler's own code runs with the account's real and effective ids, so
// that it cannot write a root-only file, and neither can any child it starts;
// a privilege section can, and so can a child started inside one.
TEST_F(RunnerInUnit, HandlersRunAsTheServiceAccountAndOnlyASectionActsAsRoot) {
    auto made = unit_->sh(
        "install -m 0600 /dev/null /usr/kest/etc/root-only && "
        "echo $(id -u kestwebapi) $(id -g kestwebapi)");
    ASSERT_EQ(made.status, 0) << made.out;
    std::string uid = made.out.substr(0, made.out.find(' '));
    std::string gid = made.out.substr(made.out.find(' ') + 1);
    gid = gid.substr(0, gid.find('\n'));
    ASSERT_NE(uid, "0");
    const std::string u = uid + " " + uid, g = gid + " " + gid;

    Json::Value a = call("KEST.Test.Frame", 1, "reach", R"({"path":"/usr/kest/etc/root-only"})");
    ASSERT_TRUE(a["success"].asBool()) << a;
    const Json::Value &d = a["data"];
    // Real and effective ids are the account's; only the saved ids are 0.
    EXPECT_EQ(d["ids"], u + " 0 " + g + " 0");
    EXPECT_EQ(d["write_outside"], EACCES);
    EXPECT_EQ(d["write_inside"], 0);
    // A child forked outside a section keeps no way back to root; one forked
    // inside is wholly root, so that what it runs drops nothing.
    EXPECT_EQ(d["child_outside"], u + " " + uid + " " + g + " " + gid + " stuck");
    EXPECT_EQ(d["child_inside"], "0 0 0 0 0 0 raised");
}

}  // namespace
