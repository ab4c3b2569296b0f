// The requests of the share replica code, and the empty requests for refused
// arguments, in one table.
#include "kestsharereplica/webapiget.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/json_text.h"

using KestDRCore::Request;
using KestShareReplica::WebAPI;
using TidewellTest::parseJson;

namespace {

// Spliced whole into the expected JSON of the accepted rows that pass it, so a builder has to hand
// the id on unchanged.
const std::string kId = "0b5e1f6e-3c1a-4f7e-9c55-1a2b3c4d5e6f";

}  // namespace

// Calls one builder per table row and compares the Request it returns with that row. A row with an
// empty api expects a refusal, which is still a Request that can be queried: version 0, no method,
// no encryption, the default timeout, no parameters and isValid() false. To cover a new builder,
// add one row for its request and one for each argument it refuses.
TEST(ShareReplicaWebAPI, BuildersGiveTheRequestsOrRefuse) {
    const Json::Value config = parseJson(R"({"comment":"c","cow":1})");
    // Differs from config in carrying enc_key_content instead of cow. The two rows built with it
    // are the ones that expect isEncryptRequired() to be true, so the key has to turn encryption
    // on for both create_share and create.
    const Json::Value secret = parseJson(R"({"comment":"c","enc_key_content":"k"})");
    // An object, not a bare array: getLockSnapAPI puts it whole under its own snapshots member,
    // which is why the lock_snap row expects snapshots inside snapshots.
    const Json::Value snaps = parseJson(R"({"snapshots":["a","b"]})");
    // snap_size is text here and has to arrive as text; the number 7 would not compare equal to
    // the string.
    const Json::Value meta = parseJson(R"({"desc":"d","snap_size":"7"})");
    const std::string share = "KEST.Replica.Share";
    const std::string snapApi = "KEST.Core.Share.Snapshot";
    struct Case {
        // Goes to SCOPED_TRACE, so a failed expectation in the loop tells which row it came from.
        const char *name;
        // Deferred, so that the builder runs inside the loop under its row's trace. The lambdas
        // capture the locals above by reference, which holds because the table does not outlive
        // this function.
        std::function<Request()> build;
        std::string api;  // "": refused, an empty request
        int version;
        const char *method;
        std::string params;  // JSON text, members in the order they must be added
        bool encrypted;
    } cases[] = {
        {"create_share", [&] { return WebAPI::getCreateShareAPI("s", "/volume1", config); }, share,
         1, "create_share",
         R"({"srcshare":"s","volpath":"/volume1","share_configuration":{"comment":"c","cow":1}})",
         false},
        {"create_share with a key",
         [&] { return WebAPI::getCreateShareAPI("s", "/volume1", secret); }, share, 1,
         "create_share",
         R"({"srcshare":"s","volpath":"/volume1","share_configuration":{"comment":"c","enc_key_content":"k"}})",
         true},
        {"create_share no share", [&] { return WebAPI::getCreateShareAPI("", "/v", config); }, "",
         0, "", "", false},
        {"create_share no volume", [&] { return WebAPI::getCreateShareAPI("s", "", config); }, "",
         0, "", "", false},
        {"get_share_status", [&] { return WebAPI::getGetShareStatusAPI(kId); }, share, 1,
         "get_share_status", R"({"replica_id":")" + kId + "\"}", false},
        {"get_share_status no id", [&] { return WebAPI::getGetShareStatusAPI(""); }, "", 0, "", "",
         false},
        {"lock_snap", [&] { return WebAPI::getLockSnapAPI("r", snaps); }, share, 1, "lock_snap",
         R"({"replica_id":"r","snapshots":{"snapshots":["a","b"]}})", false},
        {"lock_snap no id", [&] { return WebAPI::getLockSnapAPI("", snaps); }, "", 0, "", "",
         false},
        {"unlock_snap", [&] { return WebAPI::getUnlockSnapAPI("r"); }, share, 1, "unlock_snap",
         R"({"replica_id":"r"})", false},
        {"unlock_snap no id", [&] { return WebAPI::getUnlockSnapAPI(""); }, "", 0, "", "", false},
        {"pre_recv", [&] { return WebAPI::getPreRecvAPI("r"); }, share, 1, "pre_recv",
         R"({"replica_id":"r"})", false},
        {"pre_recv no id", [&] { return WebAPI::getPreRecvAPI(""); }, "", 0, "", "", false},
        {"post_recv", [&] { return WebAPI::getPostRecvAPI("r", "GMT+00-1", meta); }, share, 1,
         "post_recv",
         R"({"replica_id":"r","snapshots":"GMT+00-1","snapshot_meta":{"desc":"d","snap_size":"7"}})",
         false},
        {"post_recv no id", [&] { return WebAPI::getPostRecvAPI("", "s", meta); }, "", 0, "", "",
         false},
        {"create with id and volume",
         [&] {
             // The fifth argument, the array [1], must leave no trace in the parameters. The
             // volume is the third argument but volpath is expected last, after replica_id.
             return WebAPI::getReplicaCreateAPI("d", "s", "/volume2", "node", parseJson("[1]"),
                                                config, kId);
         },
         share, 1, "create",
         R"({"srcshare":"d","dstshare":"s","dstnodeid":"node","share_configuration":{"comment":"c","cow":1},"replica_id":")" +
             kId + R"(","volpath":"/volume2"})",
         false},
        {"create without id or volume",
         [&] {
             // An empty volume and an empty id are no refusal here: the request stays valid in
             // form and simply lacks volpath and replica_id, rather than carrying them as empty
             // strings.
             return WebAPI::getReplicaCreateAPI("d", "s", "", "node", Json::Value(), secret, "");
         },
         share, 1, "create",
         R"({"srcshare":"d","dstshare":"s","dstnodeid":"node","share_configuration":{"comment":"c","enc_key_content":"k"}})",
         true},
        {"create no source",
         [&] { return WebAPI::getReplicaCreateAPI("", "s", "/v", "n", {}, config, kId); }, "", 0,
         "", "", false},
        {"create no destination",
         [&] { return WebAPI::getReplicaCreateAPI("d", "", "/v", "n", {}, config, kId); }, "", 0,
         "", "", false},
        {"create no node",
         [&] { return WebAPI::getReplicaCreateAPI("d", "s", "/v", "", {}, config, kId); }, "", 0,
         "", "", false},
        {"list for build 7373",
         [&] {
             // The version of the list call follows OsmarVersion, and these rows pin the boundary:
             // 7373 gives version 1 and 7374 gives version 2. A missing value, or the string
             // "9999", also gives version 1, so only a number may raise it. In each case the
             // members are passed on as they came, beside name.
             return WebAPI::getListSnapshotAPI(
                 "dst", parseJson(R"({"common":[{"time":"a","ruuid":"u"}],"OsmarVersion":7373})"));
         },
         snapApi, 1, "list",
         R"({"name":"dst","common":[{"time":"a","ruuid":"u"}],"OsmarVersion":7373})", false},
        {"list for build 7374",
         [&] { return WebAPI::getListSnapshotAPI("dst", parseJson(R"({"OsmarVersion":7374})")); },
         snapApi, 2, "list", R"({"name":"dst","OsmarVersion":7374})", false},
        {"list without a build",
         [&] { return WebAPI::getListSnapshotAPI("dst", parseJson(R"({"common":[]})")); }, snapApi,
         1, "list", R"({"name":"dst","common":[]})", false},
        {"list with a build of another type",
         [&] { return WebAPI::getListSnapshotAPI("dst", parseJson(R"({"OsmarVersion":"9999"})")); },
         snapApi, 1, "list", R"({"name":"dst","OsmarVersion":"9999"})", false},
        {"list no share",
         [&] { return WebAPI::getListSnapshotAPI("", parseJson(R"({"OsmarVersion":7374})")); }, "",
         0, "", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Request r = c.build();
        EXPECT_EQ(r.getAPI(), c.api);
        EXPECT_EQ(r.getVersion(), c.version);
        EXPECT_EQ(r.getMethod(), c.method);
        EXPECT_EQ(r.isEncryptRequired(), c.encrypted);
        // Checked for refused rows too, so no builder in the table may set a timeout of its own.
        EXPECT_EQ(r.getTimeout(), Request::DEFAULT_TIMEOUT);
        // The empty api marks a refusal. Leaving the pass here keeps the row's empty params text
        // from being parsed as JSON.
        if (c.api.empty()) {
            EXPECT_FALSE(r.isValid());
            EXPECT_TRUE(r.getParams().empty());
            continue;
        }
        const Json::Value want = parseJson(c.params);
        EXPECT_EQ(r.getParams(), want);
        // The name lists are compared position by position, so the top-level members must also
        // come out in the expected order. Nested objects are covered by the comparison above
        // alone.
        EXPECT_EQ(r.getParams().getMemberNames(), want.getMemberNames());
    }
}
