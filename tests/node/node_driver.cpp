// Runs node-library operations inside a unit for the tests on the host; each
// command prints one JSON line.
//
//   node-id [--at EPOCH_MS]          the local node id (waiting until that time)
//   reset-node-id
//   add-cred ADDR PROTOCOL PORT ACCOUNT [--otp CODE] [--alias NAME] [--node ID]
//                                    password on stdin: logs in to the peer's
//                                    host and stores the session as a credential
//                                    of the peer's node (reached through the
//                                    relay alias NAME when given); the node id
//                                    is asked of the peer unless given
//   add-row TABLE NODE CRED ADDR PROTOCOL PORT SESSION   a raw credential row
//   send NODE API VERSION METHOD PARAMS [TIMEOUT]         through NodeSender
//   secret-send NODE API VERSION METHOD PARAMS [TIMEOUT]  the same, marked as
//                                    carrying a secret (as the builders of
//                                    requests with a password, session or key do)
//   cred-send CRED API VERSION METHOD PARAMS              through CredNodeSender
//   login ADDR PROTOCOL PORT ACCOUNT [OTP]  password on stdin: one call of
//                                    KEST.Core.System info through CredAccountSender
//   test-privilege CRED
//   probe PROTOCOL ADDR PORT         BaseSender::IsConnectable
//   list-local                       Conn::listLocal
//   version NODE                     the engine's Utils::askRemoteVersion
//   cred-create ADDR PROTOCOL PORT ACCOUNT [--otp CODE] [--temp]
//                                    password on stdin: DRNodeCredCreate
//                                    (TempCredCreate with --temp); exits 1
//                                    when it fails
//   cred-set CRED ADDR PROTOCOL PORT ACCOUNT [--otp CODE]   password on stdin
//   cred-delete CRED
//   reverse-create CRED ACCOUNT [--temp] [--check]   with this unit's connections
//   creds                            every stored credential, sessions included
//   session create NODE USER | temp USER TIMEOUT | user SID | delete SID
//           | delete-user USER | delete-all
//   sessions                         the unit's session store: user, app, extra,
//                                    time-out of each session
//   other-session USER APP           a session of another app (never-ending)
//   dispatch NODE [CRED]             a test operation through the dispatcher
//   sync-speed NODE                  Node::TestSyncSpeed
//   download-speed URL RETRIES TIMEOUT
//   node-cache NODE                  the node cache's entry, never refreshed
#include <time.h>

#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "credential/cred_request.h"
#include "json_ext.h"
#include "kestbtrfsreplica/utils.h"
#include "kestcgi/kest_cgi.h"
#include "kestcgi/session_db.h"
#include "kestdrcore/uuid.h"
#include "kestdrnode/cred_create.h"
#include "kestdrnode/cred_reverse_create.h"
#include "kestdrnode/cred_sender.h"
#include "kestdrnode/cred_update.h"
#include "kestdrnode/node.h"
#include "kestdrnode/node_cache.h"
#include "kestdrnode/node_db.h"
#include "kestdrnode/node_session.h"
#include "kestdrnode/operation_dispatcher.h"
#include "kestdrnode/sender.h"
#include "kestdrnode/webapi.h"

using namespace KestDRNode;

namespace {

int print(const Json::Value &value) {
    std::cout << JsonExt::toString(value) << std::endl;
    return 0;
}

Json::Value outcome(const KestDRCore::ErrRecorder &sender, const KestDRCore::Response &response) {
    Json::Value out(Json::objectValue);
    out["err"] = sender.GetErr();
    out["resp"] = response.toJson();
    return out;
}

bool parseParams(const std::string &text, Json::Value &params) {
    return JsonExt::fromString(text, params);
}

std::string readPassword() {
    std::string password;
    std::getline(std::cin, password);
    return password;
}

void waitUntil(long long epochMs) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long nowMs = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
    if (epochMs > nowMs) std::this_thread::sleep_for(std::chrono::milliseconds(epochMs - nowMs));
}

bool insertRow(const std::string &table, const DRNode &node) {
    KestDRCore::InsertCommand insert;
    insert.SetTable(table);
    insert.SetFieldValues(node.ToSqliteRecord());
    return NodeDBHandler::GetHandler().InsertRecord(insert);
}

int addCred(int argc, char **argv) {
    if (argc < 6) return 2;
    Conn conn(argv[2], argv[3], atoi(argv[4]));
    std::string otp, alias, nodeId;
    for (int i = 6; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--otp") otp = argv[i + 1];
        if (std::string(argv[i]) == "--alias") alias = argv[i + 1];
        if (std::string(argv[i]) == "--node") nodeId = argv[i + 1];
    }
    KESTCred cred;
    cred.protocol = conn.protocol;
    cred.host = conn.addr;
    cred.port = conn.port;
    cred.account = argv[5];
    cred.password = readPassword();
    KESTCredSess sess;
    Json::Value answer;
    if (!KEST::CredRequestUtil::LoginWithOTP(&cred, otp, &sess, answer) ||
        sess.accessToken.empty()) {
        return print(answer) + 1;
    }
    // The peer's node id, asked with the new session.
    if (nodeId.empty()) {
        CredSessionSender sender(conn, sess.accessToken, sess.peerKey);
        KestDRCore::Response info = sender.process(WebAPI::getDRNodeInfoAPI({}));
        nodeId = info.getDataFieldtoStr("node_id");
        if (nodeId.empty()) return print(outcome(sender, info)) + 1;
    }
    DRNode node(nodeId, alias.empty() ? conn : Conn::farLink(alias), sess.accessToken);
    node.cred_id = KestDRCore::GenerateUUID();
    node.peer_key = sess.peerKey;
    if (!insertRow("node_cred", node)) return 1;
    return print(node.toJson());
}

std::string option(int argc, char **argv, int from, const std::string &name) {
    for (int i = from; i + 1 < argc; ++i)
        if (name == argv[i]) return argv[i + 1];
    return "";
}

bool flag(int argc, char **argv, int from, const std::string &name) {
    for (int i = from; i < argc; ++i)
        if (name == argv[i]) return true;
    return false;
}

Json::Value result(bool ok, const KestDRCore::ErrRecorder &op) {
    Json::Value out(Json::objectValue);
    out["ok"] = ok;
    out["err"] = op.GetErr();
    return out;
}

int credCreate(int argc, char **argv) {
    Conn conn(argv[2], argv[3], atoi(argv[4]));
    std::unique_ptr<CredCreate> op;
    if (flag(argc, argv, 6, "--temp"))
        op.reset(new TempCredCreate);
    else
        op.reset(new DRNodeCredCreate);
    bool ok =
        op->setCred(conn, argv[5], readPassword(), option(argc, argv, 6, "--otp")) && op->process();
    Json::Value out = result(ok, *op);
    out["cred"] = op->getCred().toJson();
    return print(out) + (ok ? 0 : 1);
}

int credSet(int argc, char **argv) {
    DRNodeCredSet op(argv[2]);
    bool ok = op.setCred(Conn(argv[3], argv[4], atoi(argv[5])), argv[6], readPassword(),
                         option(argc, argv, 7, "--otp")) &&
              op.process();
    return print(result(ok, op));
}

int reverseCreate(int argc, char **argv) {
    std::unique_ptr<CredReverseCreate> op;
    if (flag(argc, argv, 4, "--temp"))
        op.reset(new TempCredReverseCreate);
    else
        op.reset(new CredReverseCreate);
    op->setCredId(argv[2]);
    op->setLocalAccount(argv[3]);
    op->addLocalConns(Conn::listLocal());
    bool ok = flag(argc, argv, 4, "--check") ? op->check() : op->process();
    Json::Value out = result(ok, *op);
    out["info"] = op->getCredInfo();
    return print(out);
}

int listCreds() {
    std::vector<DRNode> nodes;
    DRNodeDB::List(nodes, DRNodeDB::NODE_CRED | DRNodeDB::TEMP_CRED);
    Json::Value list(Json::arrayValue);
    for (const DRNode &node : nodes) {
        Json::Value v = node.toJson();
        v["session"] = node.session;
        list.append(v);
    }
    return print(list);
}

int session(int argc, char **argv) {
    const std::string what = argc > 2 ? argv[2] : "";
    NodeSession sessions;
    Json::Value out(Json::objectValue);
    if (what == "create" && argc == 5) {
        out["sid"] = sessions.CreateNodeSession(argv[3], argv[4]);
    } else if (what == "temp" && argc == 5) {
        out["sid"] = sessions.CreateTempSession(argv[3], static_cast<unsigned>(atoll(argv[4])));
    } else if (what == "user" && argc == 4) {
        out["user"] = sessions.GetUserBySession(argv[3]);
    } else if (what == "delete" && argc == 4) {
        sessions.DeleteBySessionId(argv[3]);
    } else if (what == "delete-user" && argc == 4) {
        sessions.DeleteByUser(argv[3]);
    } else if (what == "delete-all") {
        sessions.DeleteAllNodeSession();
    } else {
        return 2;
    }
    out["err"] = sessions.GetErr();
    return print(out);
}

// Asks the node for its firmware; locally it answers {"where": "local"}.
class FirmwareOperation : public NodeOperationDispatcher {
public:
    FirmwareOperation(const std::string &nodeId, const std::string &credId)
        : NodeOperationDispatcher(nodeId), credId_(credId) {}
    bool LocalRun() override {
        data_["where"] = "local";
        return true;
    }
    KestDRCore::Request GetRemoteRequest() override {
        KestDRCore::Request request("KEST.Core.System", 2, "info");
        request.addParam("type", "firmware");
        return request;
    }
    bool IsValidParam() override { return !nodeId_.empty(); }
    std::string GetCredId() const override { return credId_; }

private:
    std::string credId_;
};

int listSessions() {
    Json::Value list(Json::arrayValue);
    KEST::SessionDB(KEST::kWebSessionStorePath)
        .RemoveIf(
            [&](const KEST::SessionRecord &r) {
                Json::Value v(Json::objectValue);
                v["user"] = r.user;
                v["app"] = r.app;
                v["extra"] = r.extra;
                v["timeout"] = static_cast<Json::Int64>(r.timeout);
                v["sid"] = r.sid;
                list.append(v);
                return false;
            },
            time(nullptr));
    return print(list);
}

int otherSession(const char *user, const char *app) {
    KESTCGI_CTX ctx;
    KestCgiInit("", &ctx);
    KESTCGI_LOGIN_REC rec{};
    snprintf(rec.szUser, sizeof(rec.szUser), "%s", user);
    char sid[100] = "";
    bool ok = KestCgiSetOption(&ctx, KESTCGI_OPT_SESSION, 1LL) &&
              KestCgiSetOption(&ctx, KESTCGI_OPT_APP, app) &&
              KestCgiSetOption(&ctx, KESTCGI_OPT_TIMEOUT, -1LL) &&
              KestCgiLoginNoAuth(&ctx, sid, sizeof(sid), &rec) == 1;
    KestCgiFree(&ctx);
    Json::Value out(Json::objectValue);
    out["sid"] = ok ? sid : "";
    return print(out);
}

int dispatch(int argc, char **argv) {
    FirmwareOperation op(argv[2], argc > 3 ? argv[3] : "");
    bool ok = op.Run();
    Json::Value out = result(ok, op);
    out["data"] = op.GetData();
    return print(out);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    const std::string cmd = argv[1];
    if (cmd == "node-id") {
        if (argc > 3 && std::string(argv[2]) == "--at") waitUntil(atoll(argv[3]));
        std::cout << DRNode::getLocalNodeId() << std::endl;
        return 0;
    }
    if (cmd == "reset-node-id") return print(DRNode::resetLocalNodeId());
    if (cmd == "add-cred") return addCred(argc, argv);
    if (cmd == "add-row" && argc == 9) {
        DRNode node(argv[3], Conn(argv[5], argv[6], atoi(argv[7])), argv[8]);
        node.cred_id = argv[4];
        return insertRow(argv[2], node) ? 0 : 1;
    }
    if ((cmd == "send" || cmd == "secret-send" || cmd == "cred-send") && argc >= 7) {
        Json::Value params;
        if (!parseParams(argv[6], params)) return 2;
        KestDRCore::Request request(argv[3], atoi(argv[4]), argv[5], params);
        if (argc > 7) request.setTimeout(atoi(argv[7]));
        if (cmd == "secret-send") request.setEncryptRequired(true);
        if (cmd != "cred-send") {
            NodeSender sender(argv[2]);
            KestDRCore::Response response = sender.process(request);
            return print(outcome(sender, response));
        }
        CredNodeSender sender{std::string(argv[2])};
        KestDRCore::Response response = sender.process(request);
        return print(outcome(sender, response));
    }
    if (cmd == "login" && argc >= 6) {
        std::string password = readPassword();
        CredAccountSender sender(Conn(argv[2], argv[3], atoi(argv[4])), argv[5], password,
                                 argc > 6 ? argv[6] : "");
        KestDRCore::Request request("KEST.Core.System", 2, "info");
        request.addParam("type", "firmware");
        KestDRCore::Response response = sender.process(request);
        return print(outcome(sender, response));
    }
    if (cmd == "test-privilege" && argc == 3) {
        CredNodeSender sender{std::string(argv[2])};
        bool ok = sender.testPrivilege();
        Json::Value out(Json::objectValue);
        out["privileged"] = ok;
        out["err"] = sender.GetErr();
        return print(out);
    }
    if (cmd == "probe" && argc == 5) {
        return print(BaseSender::IsConnectable(Conn(argv[3], argv[2], atoi(argv[4]))));
    }
    if (cmd == "version" && argc == 3) {
        unsigned int build = 0;
        Json::Value out(Json::objectValue);
        out["result"] = KestBtrfsReplica::Utils::askRemoteVersion(build, argv[2]);
        out["build"] = build;
        return print(out);
    }
    if (cmd == "cred-create" && argc >= 6) return credCreate(argc, argv);
    if (cmd == "cred-set" && argc >= 7) return credSet(argc, argv);
    if (cmd == "cred-delete" && argc == 3) return print(DRNodeCredDelete(argv[2]).process());
    if (cmd == "reverse-create" && argc >= 4) return reverseCreate(argc, argv);
    if (cmd == "creds") return listCreds();
    if (cmd == "session") return session(argc, argv);
    if (cmd == "sessions") return listSessions();
    if (cmd == "other-session" && argc == 4) return otherSession(argv[2], argv[3]);
    if (cmd == "dispatch" && argc >= 3) return dispatch(argc, argv);
    if (cmd == "sync-speed" && argc == 3) {
        Node node;
        Json::Value out(Json::objectValue);
        out["speed"] = node.TestSyncSpeed(argv[2], 1, 30);
        out["err"] = node.GetErr();
        return print(out);
    }
    if (cmd == "download-speed" && argc == 5) {
        Node node;
        Json::Value out(Json::objectValue);
        out["speed"] = node.TestDownloadSpeed(argv[2], atoi(argv[3]), atoi(argv[4]));
        out["err"] = node.GetErr();
        return print(out);
    }
    if (cmd == "node-cache" && argc == 3) return print(NodeCache(argv[2], false).GetCachedData());
    if (cmd == "list-local") {
        Json::Value list(Json::arrayValue);
        for (const Conn &conn : Conn::listLocal()) list.append(conn.toJson());
        return print(list);
    }
    return 2;
}
