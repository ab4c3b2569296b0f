// Values and request builders of the node library that need no unit:
// connections, credentials' JSON and row forms, the builders, redaction.
#include <gtest/gtest.h>

#include "json_ext.h"
#include "kestdrnode/conn.h"
#include "kestdrnode/dr_node.h"
#include "kestdrnode/redact.h"
#include "kestdrnode/webapi.h"

namespace {

using KestDRCore::Request;
using KestDRNode::Conn;
using KestDRNode::DRNode;
using KestDRNode::WebAPI;

std::string text(const Json::Value &v) { return JsonExt::toString(v); }

// An http or https connection needs an address, a protocol in lower case and a port from 1 to
// 65535; both ends of the range and the values just outside are tried. An flk connection needs an
// address but no usable port: -1 is accepted, while 443 doesn't make up for an empty alias.
TEST(Conn, Validity) {
    struct Case {
        Conn conn;
        bool valid;
    } cases[] = {
        {Conn("10.0.0.1", "https", 8443), true},
        {Conn("10.0.0.1", "http", 1), true},
        {Conn("10.0.0.1", "http", 65535), true},
        {Conn("10.0.0.1", "http", -1), false},
        {Conn("10.0.0.1", "http", 0), false},
        {Conn("10.0.0.1", "http", 65536), false},
        {Conn("", "https", 443), false},
        {Conn("10.0.0.1", "HTTPS", 443), false},
        {Conn("10.0.0.1", "", 443), false},
        {Conn("10.0.0.1", "ftp", 21), false},
        {Conn("alias", "flk", -1), true},
        {Conn("", "flk", 443), false},
        {Conn(), false},
    };
    for (const Case &c : cases) EXPECT_EQ(c.conn.isValid(), c.valid) << text(c.conn.toJson());
}

TEST(Conn, EqualityJsonAndRows) {
    EXPECT_EQ(Conn::farLink("nas").port, 443);
    EXPECT_EQ(Conn::farLink("nas").protocol, "flk");
    Conn other = Conn::farLink("nas");
    // The port doesn't count for the validity of an flk connection, yet it does for equality: 444
    // against the default 443 makes two different connections.
    other.port = 444;
    EXPECT_NE(Conn::farLink("nas"), other);
    EXPECT_EQ(Conn::https("a", 1), Conn("a", "https", 1));

    Conn c("10.0.0.2", "https", 8443);
    EXPECT_EQ(text(c.toJson()), R"({"addr":"10.0.0.2","port":8443,"protocol":"https"})");
    EXPECT_EQ(Conn::fromJson(c.toJson()), c);
    Json::Value bad;
    bad["addr"] = "x";
    bad["protocol"] = "http";
    bad["port"] = "80";  // a string is not a port
    // One member of the wrong type discards the whole connection; the readable addr and protocol
    // are not kept.
    EXPECT_EQ(Conn::fromJson(bad), Conn());
    EXPECT_EQ(Conn::fromJson(Json::Value("text")), Conn());

    // Columns are picked by name: an unknown name is left out without an error, and the order
    // asked for doesn't show in the JSON, whose members are sorted.
    KestDRCore::SqliteValueList row = c.ToSqliteValues({"port", "unknown", "addr"});
    EXPECT_EQ(text(row.ToJson()), R"({"addr":"10.0.0.2","port":8443})");
    Conn back;
    EXPECT_TRUE(back.FromSqliteValues(c.ToSqliteRecord()));
    EXPECT_EQ(back, c);
    // A row with none of the known columns gives false and has to leave the earlier values in
    // place, so a failed read can't wipe a connection.
    KestDRCore::SqliteValueList unrelated;
    unrelated.AddValue("other", 1);
    EXPECT_FALSE(back.FromSqliteValues(unrelated));
    EXPECT_EQ(back, c);
}

TEST(DRNode, JsonNeverCarriesTheSession) {
    DRNode node("node-1", Conn("10.0.0.2", "https", 8443), "secret-session");
    node.cred_id = "cred-1";
    node.peer_key = "sha256//key";
    EXPECT_TRUE(node.isValid());
    // The JSON form leaves out peer_key as well as the session; the row form further down carries
    // both, since a credential has to be rebuilt whole from the database.
    Json::Value json = node.toJson();
    EXPECT_FALSE(json.isMember("session"));
    EXPECT_EQ(
        text(json),
        R"({"addr":"10.0.0.2","cred_id":"cred-1","node_id":"node-1","port":8443,"protocol":"https"})");

    // The JSON has no session, so reading it has to keep the one the node already holds instead of
    // clearing it.
    DRNode copy("x", Conn(), "kept");
    EXPECT_TRUE(copy.fromJson(json));
    EXPECT_EQ(copy.session, "kept");
    EXPECT_EQ(copy.node_id, "node-1");
    EXPECT_EQ(copy.conn, node.conn);

    DRNode fromRow;
    EXPECT_TRUE(fromRow.FromSqliteValues(node.ToSqliteRecord()));
    EXPECT_EQ(fromRow.session, "secret-session");
    EXPECT_EQ(fromRow.cred_id, "cred-1");
    EXPECT_EQ(fromRow.peer_key, "sha256//key");
    EXPECT_EQ(fromRow.ListSqliteField(),
              (std::vector<std::string>{"addr", "protocol", "port", "cred_id", "node_id", "session",
                                        "peer_key"}));

    // A peer's node needs a session to be valid. Refused setters leave the old value: the
    // connection with port -1 is turned down and the https one stays.
    DRNode noSession = node;
    noSession.session.clear();
    EXPECT_FALSE(noSession.isValid());
    EXPECT_FALSE(noSession.setSession(""));
    EXPECT_FALSE(noSession.setNodeId(""));
    EXPECT_FALSE(noSession.setConn(Conn("a", "http", -1)));
    EXPECT_EQ(noSession.conn, node.conn);
}

// A builder that gets an argument it can't use answers an invalid request: an empty user name, a
// negative retry count or timeout (0 is accepted), an account without a password. Optional parts
// are left out instead: an empty otpcode isn't sent, "123" is. From the list {bad, conn} the
// invalid connection is dropped, and a list with no valid one is refused.
TEST(WebAPI, Builders) {
    Conn conn("10.0.0.2", "https", 8443), bad;
    struct Case {
        Request request;
        const char *api;
        int version;
        const char *method;
        const char *params;  // compact JSON; nullptr: refused
        bool encrypted;
    } cases[] = {
        {WebAPI::KestCoreUserGetAPI("bob"), "KEST.Core.User", 1, "get", R"({"name":"bob"})", false},
        {WebAPI::KestCoreUserGetAPI(""), "", 0, "", nullptr, false},
        {WebAPI::getDRNodeSessionCreateAPI("n"), "KEST.DR.Node.Session", 2, "create",
         R"({"node_id":"n"})", false},
        {WebAPI::getDRNodeSessionCreateAPI(""), "", 0, "", nullptr, false},
        {WebAPI::getDRNodeInfoAPI({}), "KEST.DR.Node", 1, "info", "{}", false},
        {WebAPI::getDRNodeInfoAPI({"timezone"}), "KEST.DR.Node", 1, "info",
         R"({"additional":["timezone"]})", false},
        {WebAPI::getDRNodeTestSyncSpeedAPI("n", 0, 0), "KEST.DR.Node", 1, "test_sync_speed",
         R"({"node_id":"n","retries":0,"timeout":0})", false},
        {WebAPI::getDRNodeTestSyncSpeedAPI("n", -1, 0), "", 0, "", nullptr, false},
        {WebAPI::getDRNodeTestDownloadSpeedAPI("u", 1, -1), "", 0, "", nullptr, false},
        {WebAPI::getDRNodeTestConnectionAPI({bad, conn}), "KEST.DR.Node", 1, "test_connection",
         R"({"conns":[{"addr":"10.0.0.2","port":8443,"protocol":"https"}]})", false},
        {WebAPI::getDRNodeTestConnectionAPI({bad}), "", 0, "", nullptr, false},
        {WebAPI::getDRNodeCredCreateAPI(conn, "acc", "pw", "", "unidirection"),
         "KEST.DR.Node.Credential", 1, "create",
         R"({"account":"acc","auth":"account","conn":{"addr":"10.0.0.2","port":8443,"protocol":"https"},"cred_direction":"unidirection","password":"pw"})",
         true},
        {WebAPI::getDRNodeCredCreateAPI(conn, "acc", "", "1", "unidirection"), "", 0, "", nullptr,
         false},
        {WebAPI::getDRNodeCredCreateAPI(std::string("c")), "KEST.DR.Node.Credential", 1, "create",
         R"({"auth":"cred_id","cred_direction":"unidirection","cred_id":"c"})", false},
        {WebAPI::getDRNodeCredSetAPI("c", conn, "acc", "pw", "123"), "KEST.DR.Node.Credential", 1,
         "set",
         R"({"account":"acc","addr":"10.0.0.2","cred_id":"c","otpcode":"123","password":"pw","port":8443,"protocol":"https"})",
         true},
        {WebAPI::getDRNodeCredReverseCreateAPI("c", bad), "KEST.DR.Node.Credential", 1,
         "reverse_create", R"({"cred_id":"c"})", false},
        {WebAPI::getDRNodeTempCredCreateAPI(conn, std::string("s")), "KEST.DR.Node.Credential", 1,
         "temp_create",
         R"({"auth":"session","conn":{"addr":"10.0.0.2","port":8443,"protocol":"https"},"session":"s"})",
         true},
        {WebAPI::getDRNodeTestPrivilegeAPI(), "KEST.DR.Node", 1, "test_privilege", "{}", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request.toStr());
        // A null params marks a refused row, whose other expected fields are fillers. Leaving here
        // also keeps the null pointer out of the text comparison below.
        if (c.params == nullptr) {
            EXPECT_FALSE(c.request.isValid());
            continue;
        }
        EXPECT_EQ(c.request.getAPI(), c.api);
        EXPECT_EQ(c.request.getVersion(), c.version);
        EXPECT_EQ(c.request.getMethod(), c.method);
        EXPECT_EQ(text(c.request.getParams()), c.params);
        // The rows that expect true carry a password or a session; a request that names a stored
        // credential by its id stays unmarked.
        EXPECT_EQ(c.request.isEncryptRequired(), c.encrypted);
        // This is the request's own timeout, not the "timeout" parameter of the speed test: that
        // row sends 0 and still has the default here.
        EXPECT_EQ(c.request.getTimeout(), Request::DEFAULT_TIMEOUT);
    }
}

TEST(WebAPI, RelayedPrivilegeTest) {
    // The relay request carries the privilege test inside it. Recognising it needs both layers:
    // the bare test and a relay of another request are turned down.
    Request relay = WebAPI::getDRNodeCredRelayAPI("c", WebAPI::getDRNodeTestPrivilegeAPI());
    ASSERT_TRUE(relay.isValid());
    EXPECT_TRUE(WebAPI::isRelayTestPrivilegeAPI(relay));
    EXPECT_FALSE(WebAPI::isRelayTestPrivilegeAPI(WebAPI::getDRNodeTestPrivilegeAPI()));
    EXPECT_FALSE(WebAPI::isRelayTestPrivilegeAPI(
        WebAPI::getDRNodeCredRelayAPI("c", WebAPI::getDRNodeInfoAPI({}))));
    Request noInner("KEST.DR.Node.Credential", 1, "relay", Json::Value(Json::objectValue));
    EXPECT_FALSE(WebAPI::isRelayTestPrivilegeAPI(noInner));
    // Parameters that are a plain string can't be searched for members; the check has to notice
    // this and answer false instead of failing on the lookup.
    Request oddParams("KEST.DR.Node.Credential", 1, "relay", Json::Value("webapi"));
    EXPECT_FALSE(WebAPI::isRelayTestPrivilegeAPI(oddParams));
    EXPECT_FALSE(WebAPI::getDRNodeCredRelayAPI("", WebAPI::getDRNodeTestPrivilegeAPI()).isValid());
}

TEST(Redaction, SecretsAtAnyDepth) {
    Conn conn("10.0.0.2", "https", 8443);
    // The same password and one-time code are met at two depths: directly in the parameters here,
    // and one request further down inside relay.
    Request inner = WebAPI::getDRNodeTestCredCreateAPI(conn, "acc", "hunter2", "654321");
    Request relay = WebAPI::getDRNodeCredRelayAPI("c", inner);
    Request withSession = WebAPI::getDRNodeSessionDeleteAPI("live-session-id");
    for (const Request &r : {inner, relay, withSession}) {
        std::string redacted = KestDRNode::RedactedRequestText(r);
        EXPECT_EQ(redacted.find("hunter2"), std::string::npos) << redacted;
        EXPECT_EQ(redacted.find("654321"), std::string::npos) << redacted;
        EXPECT_EQ(redacted.find("live-session-id"), std::string::npos) << redacted;
        EXPECT_EQ(redacted.find("params"), std::string::npos) << redacted;
    }
    // A request with a secret shows its API and method, never a parameter
    // (not even one whose name no list knows); others stay readable.
    Request keyed("KEST.Replica.Share", 1, "create", Json::Value(Json::objectValue));
    keyed.addParam("share_config", Json::Value(Json::objectValue));
    keyed.addParam("enc_key_content", "key-material-42");
    keyed.setEncryptRequired(true);
    // The expected text is built from the request's own fields, so one comparison serves all
    // three, and equality proves that no further member is present.
    for (const Request &r : {inner, relay, keyed}) {
        EXPECT_EQ(text(KestDRNode::RedactedRequest(r)),
                  R"({"api":")" + r.getAPI() + R"(","method":")" + r.getMethod() +
                      R"(","version":)" + std::to_string(r.getVersion()) + "}");
    }
    const Request plain = WebAPI::getDRNodeTestConnectionAPI({conn});
    EXPECT_NE(KestDRNode::RedactedRequestText(plain).find("10.0.0.2"), std::string::npos);
    Json::Value answer;
    // The secret sits below another member: its value becomes "***", while names and nesting stay.
    answer["data"]["sid"] = "abc";
    EXPECT_EQ(text(KestDRNode::RedactSecrets(answer)), R"({"data":{"sid":"***"}})");
}

}  // namespace
