// The requests to the peer's replica API, and the empty requests for
// refused arguments, in one table.
#include "store/webapi.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/json_text.h"

using KestBtrfsReplica::WebAPI;
using KestDRCore::Request;
using TidewellTest::parseJson;

namespace {

// Spliced unescaped into the expected JSON texts below, so it must hold no quote or backslash.
const std::string kId = "0b5e1f6e-3c1a-4f7e-9c55-1a2b3c4d5e6f";

}  // namespace

// Each row keeps its builder call in a closure that runs only in the loop, so a mismatch is
// reported under the row's name. A row with a null method expects a refusal; any other row expects
// a valid request with these exact parameters.
TEST(ReplicaWebAPI, BuildersGiveTheRequestsOrRefuse) {
    // The closures capture this by reference, so it has to outlive the table. Its nested array
    // shows that the value is embedded as JSON and not flattened to text.
    const Json::Value additional = parseJson(R"({"share":"s1","n":[1]})");
    struct Case {
        const char *name;
        std::function<Request()> build;
        // Checked before params is parsed, which is why refused rows can leave params empty.
        const char *method;  // nullptr: refused
        // Compared as a parsed value, so key order and spacing in the text do not matter. A
        // request without parameters is written as the text null.
        std::string params;  // JSON text
    } cases[] = {
        {"create without id",
         [&] {
             // An empty id drops the replica_id key from the parameters instead of sending it
             // empty. The list_snap row with an empty id differs: there the key stays, with an
             // empty string.
             return WebAPI::getReplicaCreateAPI("/volume1/a", "/volume2/b", "node", additional, "");
         },
         "create",
         R"({"src_path":"/volume1/a","dst_path":"/volume2/b","dstnodeid":"node","additional":{"share":"s1","n":[1]}})"},
        {"create with id",
         [&] { return WebAPI::getReplicaCreateAPI("a", "b", "node", Json::Value(), kId); },
         "create",
         (R"({"src_path":"a","dst_path":"b","dstnodeid":"node","additional":null,"replica_id":")" +
          kId + "\"}")},
        {"create no source",
         [&] { return WebAPI::getReplicaCreateAPI("", "b", "n", additional, kId); }, nullptr, ""},
        {"create no destination",
         [&] { return WebAPI::getReplicaCreateAPI("a", "", "n", additional, kId); }, nullptr, ""},
        {"create no node",
         [&] { return WebAPI::getReplicaCreateAPI("a", "b", "", additional, kId); }, nullptr, ""},
        {"list_snap", [&] { return WebAPI::getListSnapshotAPI(kId); }, "list_snap",
         (R"({"replica_id":")" + kId + "\"}")},
        {"list_snap empty id", [&] { return WebAPI::getListSnapshotAPI(""); }, "list_snap",
         R"({"replica_id":""})"},
        {"get", [&] { return WebAPI::getGetAPI("r", parseJson(R"({"direction":2})")); }, "get",
         R"({"replica_id":"r","confinfo":{"direction":2}})"},
        {"get null conf", [&] { return WebAPI::getGetAPI("r", Json::Value()); }, nullptr, ""},
        {"get empty conf", [&] { return WebAPI::getGetAPI("r", parseJson("{}")); }, nullptr, ""},
        {"get empty array", [&] { return WebAPI::getGetAPI("r", parseJson("[]")); }, nullptr, ""},
        {"get no id", [&] { return WebAPI::getGetAPI("", parseJson(R"({"a":1})")); }, nullptr, ""},
        {"receive", [&] { return WebAPI::getReceiveAPI("/volume2/b"); }, "receive",
         R"({"recv_path":"/volume2/b"})"},
        {"receive no path", [&] { return WebAPI::getReceiveAPI(""); }, nullptr, ""},
        {"set_token", [&] { return WebAPI::getSetTokenAPI("tok", "rid"); }, "set_token",
         R"({"replica_id":"rid","token":"tok"})"},
        {"set_token no token", [&] { return WebAPI::getSetTokenAPI("", "rid"); }, nullptr, ""},
        {"set_token no id", [&] { return WebAPI::getSetTokenAPI("tok", ""); }, nullptr, ""},
        {"set_direction 4", [&] { return WebAPI::getSetDirectionAPI("rid", 4); }, "set_direction",
         R"({"replica_id":"rid","direction":4})"},
        {"set_direction 0", [&] { return WebAPI::getSetDirectionAPI("rid", 0); }, nullptr, ""},
        {"set_direction -1", [&] { return WebAPI::getSetDirectionAPI("rid", -1); }, nullptr, ""},
        {"set_direction no id", [&] { return WebAPI::getSetDirectionAPI("", 1); }, nullptr, ""},
        {"delete_subvol", [&] { return WebAPI::getDeleteSubvolAPI("rid", "s1,s2"); },
         "delete_subvol", R"({"replica_id":"rid","snapshots":"s1,s2"})"},
        {"delete_subvol no snapshots", [&] { return WebAPI::getDeleteSubvolAPI("rid", ""); },
         nullptr, ""},
        {"delete_subvol no id", [&] { return WebAPI::getDeleteSubvolAPI("", "s"); }, nullptr, ""},
        {"start_recv_server", [&] { return WebAPI::getStartRecvServerAPI(); }, "start_recv_server",
         "null"},
    };
    for (const Case &c : cases) {
        const Request r = c.build();
        if (c.method == nullptr) {
            EXPECT_FALSE(r.isValid()) << c.name;
            // Comparing the whole JSON with that of a default Request shows that a refusal carries
            // nothing over from the arguments, such as a method or half of the parameters.
            EXPECT_EQ(Request().toJson(), r.toJson()) << c.name;
            // Skips the checks below, which would otherwise parse the refused row's empty params
            // text.
            continue;
        }
        // An assertion here ends the whole test at the first row that is unexpectedly refused,
        // while the expectations after it let the remaining rows run.
        ASSERT_TRUE(r.isValid()) << c.name;
        EXPECT_EQ("KEST.Btrfs.Replica", r.getAPI()) << c.name;
        EXPECT_EQ(1, r.getVersion()) << c.name;
        EXPECT_EQ(c.method, r.getMethod()) << c.name;
        // Both sides are JSON values, so a number sent as a string would fail: direction has to be
        // 4, not "4".
        EXPECT_EQ(parseJson(c.params), r.getParams()) << c.name;
        // The last three checks hold for every accepted row: no builder changes the timeout, asks
        // for encryption or names an upload file.
        EXPECT_EQ(Request::DEFAULT_TIMEOUT, r.getTimeout()) << c.name;
        EXPECT_FALSE(r.isEncryptRequired()) << c.name;
        EXPECT_EQ("", r.getUploadPath()) << c.name;
    }
}
