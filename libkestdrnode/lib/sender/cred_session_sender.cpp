/*
 * Stores a credential's session string and sets it as the access token of the underlying request
 * session, refusing an empty string at both steps.
 */
#include "kestdrnode/cred_sender.h"
#include "kestdrnode/node_error.h"
#include "node_log.h"

namespace KestDRNode {

bool CredSessionSender::setCred(const std::string &s) {
    if (s.empty()) return false;
    session = s;
    return true;
}

bool CredSessionSender::initCred() {
    if (session.empty()) {
        SetErr(NODE_ERR_BAD_PARAM, "session");
        NODE_ERR(kModSender, "initCred", "Bad parameter [%s]", session.c_str());
        return false;
    }
    // Zero means success here, so a nonzero result becomes the set-item error.
    if (KESTCredSessItemSetAccessToken(sess_, session.c_str()) != 0) {
        SetErr(NODE_ERR_SET_ITEM);
        NODE_ERR(kModSender, "initCred", "Failed to set the credential session of host [%s]",
                 conn_.addr.c_str());
        return false;
    }
    return true;
}

}  // namespace KestDRNode
