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
// A request without a section gets no answer (the sender's own failure).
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

std::map<std::string, std::string> gAnswers;

class PeerStandIn : public KestDRNode::BaseSender {
public:
    bool isValid() const override { return true; }
    KestDRCore::Response process(const KestDRCore::Request &request) override {
        ClearErr();
        auto answer = gAnswers.find(request.getAPI() + "." + request.getMethod());
        if (answer == gAnswers.end()) {
            SetErr(1);  // no answer came
            return KestDRCore::Response();
        }
        KestDRCore::Response response;
        response.setResp(answer->second);
        return response;
    }
};

void prepare() {
    TidewellFuzz::enterPrivateTree();
    for (const char *dir : {"/usr/kest", "/usr/kest/etc", "/usr/kest/etc/kestdr"}) mkdir(dir, 0755);
    const char nodeInfo[] = "node_id=\"fuzz-node\"\n";
    TidewellFuzz::writeFileOrDie("/usr/kest/etc/kestdr/node.info", nodeInfo, sizeof(nodeInfo) - 1);
}

template <typename Create>
void create() {
    Create cred;
    cred.setSender(new PeerStandIn);
    cred.setCredAccount("admin");
    std::string account;
    cred.queryCredAccountBySession("0123456789abcdef", account);
    cred.checkCredAccount();
    cred.getRemoteNodeInfo();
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
    gAnswers = TidewellFuzz::splitSections(data, size);
    create<KestDRNode::DRNodeCredCreate>();
    create<KestDRNode::TempCredCreate>();
    return 0;
}
