// The node library's reading of a peer's answers while it makes a credential
// (permanent and temporary): the session lookup, the account check, the
// peer's node information and the session the peer grants, each answer any
// text. A sender of this target
// stands in for the peer and answers in process. The input holds the answer
// to each request as a section (sections.h) named "API.method":
//
//   KEST.DR.Node.Session.get, KEST.Core.User.get, KEST.DR.Node.info,
//   KEST.DR.Node.Session.create, KEST.DR.Node.Session.temp_create
//
// The credential has no connection, so a granted session is never tried
// over the network: its test fails at once.
//
// A step whose answer is absent is not taken: the sender's own failure runs
// the same code for every request, and the session lookup, always asked,
// reaches it. The temporary credential differs from the permanent one only
// in the session it asks for, so only that request is made for it.
// The unit's node id is "fuzz-node" (node.info in the private tree).
#include <sys/stat.h>

#include <map>
#include <string>

#include "fuzz_support.h"
#include "kestdrnode/cred_create.h"
#include "kestdrnode/sender.h"
#include "private_tree.h"
#include "sections.h"

namespace {

using Answers = std::map<std::string, std::string>;

class PeerStandIn : public KestDRNode::BaseSender {
public:
    explicit PeerStandIn(const Answers &answers) : answers_(answers) {}
    bool isValid() const override { return true; }
    KestDRCore::Response process(const KestDRCore::Request &request) override {
        ClearErr();
        auto answer = answers_.find(request.getAPI() + "." + request.getMethod());
        if (answer == answers_.end()) {
            SetErr(1);  // no answer came
            return KestDRCore::Response();
        }
        KestDRCore::Response response;
        response.setResp(answer->second);
        return response;
    }

private:
    const Answers &answers_;
};

void prepare() {
    TidewellFuzz::enterPrivateTree();
    for (const char *dir : {"/usr/kest", "/usr/kest/etc", "/usr/kest/etc/kestdr"}) mkdir(dir, 0755);
    const char nodeInfo[] = "node_id=\"fuzz-node\"\n";
    TidewellFuzz::writeFileOrDie("/usr/kest/etc/kestdr/node.info", nodeInfo, sizeof(nodeInfo) - 1);
}

void permanent(const Answers &answers) {
    KestDRNode::DRNodeCredCreate cred;
    cred.setSender(new PeerStandIn(answers));
    cred.setCredAccount("admin");
    std::string account;
    cred.queryCredAccountBySession("0123456789abcdef", account);
    if (answers.count("KEST.Core.User.get") != 0) cred.checkCredAccount();
    if (answers.count("KEST.DR.Node.info") != 0) cred.getRemoteNodeInfo();
    if (answers.count("KEST.DR.Node.Session.create") != 0) cred.requestRemoteSession();
    cred.getCred();
    cred.GetErrCode();
    cred.GetErr();
}

void temporary(const Answers &answers) {
    if (answers.count("KEST.DR.Node.Session.temp_create") == 0) return;
    KestDRNode::TempCredCreate cred;
    cred.setSender(new PeerStandIn(answers));
    cred.setCredAccount("admin");
    cred.requestRemoteSession();
    cred.getCred();
    cred.GetErrCode();
    cred.GetErr();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Per input, so that an input frees all it takes (the fuzzer looks for a
    // leak whenever an input does not).
    const Answers answers = TidewellFuzz::splitSections(data, size);
    permanent(answers);
    temporary(answers);
    return 0;
}
