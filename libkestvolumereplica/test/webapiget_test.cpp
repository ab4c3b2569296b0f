// The requests a volume replica sends to its peer: method, version and
// parameters of each builder, and the empty request of a bad first argument.
#include "kestvolumereplica/webapiget.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <functional>
#include <string>

#include "json_ext.h"
#include "support/json_text.h"

namespace {

using KestVolumeReplica::WebAPI;
using TidewellTest::parseJson;

// The lock argument is itself an object with a "snapshots" member, so the expected parameters hold
// that name twice, one inside the other: the builder must nest the argument whole, not unwrap it.
const Json::Value kLock = parseJson(R"({"snapshots": ["s1", "s2"]})");
const Json::Value kMeta = parseJson(R"({"desc": "daily", "snap_size": "42"})");
const Json::Value kLocal = parseJson(R"({"snapshots": [{"snap_name": "s1", "ruuid": "u1"}]})");

// One row feeds both tests. The build function takes only the first argument and fixes the others,
// so the same call can be made with a good value and with an empty one.
struct Case {
    const char *name;
    std::function<KestDRCore::Request(const std::string &first)> build;
    const char *method;
    // FIRST marks where the first argument belongs; withFirst puts the real value there before the
    // text is parsed.
    const char *params;  // compact JSON of the parameters, in any member order
    const char *badLog;  // the line logged for an empty first argument
};

const Case kCases[] = {
    {"create_volume",
     [](const std::string &v) { return WebAPI::getCreateVolumeAPI(v, Json::Value()); },
     "create_volume", R"({"srcvolume": "FIRST", "volume_configuration": null})",
     "Bad parameters for ReplicaCreateAPI"},
    {"get_volume_status", [](const std::string &id) { return WebAPI::getGetVolumeStatusAPI(id); },
     "get_volume_status", R"({"replica_id": "FIRST"})",
     "Bad parameters for Volumereplica::GetVolumeStatusAPI"},
    {"lock_snap", [](const std::string &id) { return WebAPI::getLockSnapAPI(id, kLock); },
     "lock_snap", R"({"replica_id": "FIRST", "snapshots": {"snapshots": ["s1", "s2"]}})",
     "Bad parameters for Volumereplica::LockSnapAPI"},
    {"unlock_snap", [](const std::string &id) { return WebAPI::getUnlockSnapAPI(id, kLock); },
     "unlock_snap", R"({"replica_id": "FIRST", "snapshots": {"snapshots": ["s1", "s2"]}})",
     "Bad parameters for Volumereplica::LockSnapAPI"},
    {"pre_recv", [](const std::string &id) { return WebAPI::getPreRecvAPI(id); }, "pre_recv",
     R"({"replica_id": "FIRST"})", "Bad parameters for Volumereplica::LockSnapAPI"},
    // The one snapshot goes as a plain string under "snapshots".
    {"post_recv", [](const std::string &id) { return WebAPI::getPostRecvAPI(id, "s2", kMeta); },
     "post_recv",
     R"({"replica_id": "FIRST", "snapshots": "s2", "snapshot_meta": {"desc": "daily", "snap_size": "42"}})",
     "Bad parameters for Volumereplica::LockSnapAPI"},
    {"list_snaps", [](const std::string &v) { return WebAPI::getListSnapshotAPI(v, kLocal); },
     "list_snaps",
     R"({"volume_name": "FIRST", "localsnaps": {"snapshots": [{"snap_name": "s1", "ruuid": "u1"}]}})",
     "Bad parapemters for Volume::Snapshot::ListAPI"},
};

// Works on its own copy of the row's text, so {"replica_id": "FIRST"} becomes {"replica_id":
// "volume2"}. The text must contain FIRST, or replace throws for a position out of range. The
// value goes in without JSON escaping, so it must not hold quotes or backslashes.
std::string withFirst(std::string params, const std::string &first) {
    return params.replace(params.find("FIRST"), 5, first);
}

TEST(VolumeRequestBuilders, FillTheirMethodAndParametersOnly) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const KestDRCore::Request request = c.build("volume2");
        EXPECT_EQ(request.getAPI(), "KEST.Replica.Volume");
        EXPECT_EQ(request.getVersion(), 1);
        EXPECT_EQ(request.getMethod(), c.method);
        // Comparing whole parsed objects makes a surplus member fail as surely as a missing one,
        // while member order does not matter.
        EXPECT_EQ(request.getParams(), parseJson(withFirst(c.params, "volume2")));
        // The defaults of a request stay.
        EXPECT_EQ(request.getTimeout(), KestDRCore::Request::DEFAULT_TIMEOUT);
        EXPECT_FALSE(request.isEncryptRequired());
    }
}

TEST(VolumeRequestBuilders, EmptyFirstArgumentGivesAnEmptyRequestAndALogLine) {
    // LOG_PERROR copies each syslog message to stderr, the only place where the capture below can
    // see it.
    openlog("webapiget_test", LOG_PERROR, LOG_USER);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const KestDRCore::Request request = c.build("");
        // The capture ends before the expectations run, so that their own failure output is not
        // swallowed with the log line.
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(request.isValid());
        EXPECT_TRUE(request.getAPI().empty());
        EXPECT_TRUE(request.getMethod().empty());
        EXPECT_TRUE(request.getParams().isNull());
        // Searches for parts of the line, since syslog puts its own tag in front of the message.
        EXPECT_NE(logged.find(std::string("webapiget.cpp:")), std::string::npos) << logged;
        EXPECT_NE(logged.find(c.badLog), std::string::npos) << logged;
    }
    closelog();
}

// Only the first argument decides whether a request is built; the rest must reach the parameters
// unchanged.
TEST(VolumeRequestBuilders, OtherArgumentsPassUntested) {
    // An empty snapshot name and a null metadata value go out as given.
    const KestDRCore::Request post = WebAPI::getPostRecvAPI("id", "", Json::Value());
    EXPECT_EQ(post.getParams(),
              parseJson(R"({"replica_id": "id", "snapshots": "", "snapshot_meta": null})"));
    const KestDRCore::Request create = WebAPI::getCreateVolumeAPI("volume1", Json::Value());
    // A null configuration must not bring a "volpath" member into the parameters.
    EXPECT_FALSE(create.getParams().isMember("volpath"));
}

}  // namespace
