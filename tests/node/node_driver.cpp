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
//   cred-send CRED API VERSION METHOD PARAMS              through CredNodeSender
//   login ADDR PROTOCOL PORT ACCOUNT [OTP]  password on stdin: one call of
//                                    KEST.Core.System info through CredAccountSender
//   test-privilege CRED
//   probe PROTOCOL ADDR PORT         BaseSender::IsConnectable
//   list-local                       Conn::listLocal
//   version NODE                     the engine's Utils::askRemoteVersion
#include <time.h>

#include <iostream>
#include <string>
#include <thread>

#include "credential/cred_request.h"
#include "json_ext.h"
#include "kestbtrfsreplica/utils.h"
#include "kestdrcore/uuid.h"
#include "kestdrnode/cred_sender.h"
#include "kestdrnode/node_db.h"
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
        CredSessionSender sender(conn, sess.accessToken);
        KestDRCore::Response info = sender.process(WebAPI::getDRNodeInfoAPI({}));
        nodeId = info.getDataFieldtoStr("node_id");
        if (nodeId.empty()) return print(outcome(sender, info)) + 1;
    }
    DRNode node(nodeId, alias.empty() ? conn : Conn::farLink(alias), sess.accessToken);
    node.cred_id = KestDRCore::GenerateUUID();
    if (!insertRow("node_cred", node)) return 1;
    return print(node.toJson());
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
    if ((cmd == "send" || cmd == "cred-send") && argc >= 7) {
        Json::Value params;
        if (!parseParams(argv[6], params)) return 2;
        KestDRCore::Request request(argv[3], atoi(argv[4]), argv[5], params);
        if (argc > 7) request.setTimeout(atoi(argv[7]));
        if (cmd == "send") {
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
    if (cmd == "list-local") {
        Json::Value list(Json::arrayValue);
        for (const Conn &conn : Conn::listLocal()) list.append(conn.toJson());
        return print(list);
    }
    return 2;
}
