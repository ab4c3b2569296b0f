// Error codes of the node library's senders and operations.
#pragma once

namespace KestDRNode {

enum NodeErrCode {
    NODE_ERR_BAD_PARAM = 401,          // empty or invalid request, node, id, connection, session
    NODE_ERR_ALLOC = 402,              // a credential or session handle cannot be allocated
    NODE_ERR_NULL_CRED = 403,          // a login without a credential handle
    NODE_ERR_CRED_NOT_FOUND = 404,     // a cached credential id has no stored credential
    NODE_ERR_IN_PROGRESS = 407,        // still deciding; replaced by the outcome
    NODE_ERR_NOT_CONNECTABLE = 500,    // the connection is not reachable
    NODE_ERR_LOGIN_REFUSED = 501,      // the peer refused the login (its 400 and others)
    NODE_ERR_LOGIN_DISABLED = 502,     // its 401
    NODE_ERR_LOGIN_DENIED = 503,       // its 402
    NODE_ERR_LOGIN_OTP_NEEDED = 504,   // its 403
    NODE_ERR_LOGIN_OTP_WRONG = 505,    // its 404
    NODE_ERR_SET_ITEM = 506,           // a credential or session item cannot be set
    NODE_ERR_NO_PRIVILEGE_NODE = 507,  // no credential to the node: it cannot be asked
    NODE_ERR_NO_SESSION_GIVEN = 509,   // the peer gave no usable session
    NODE_ERR_SESSION_LOGIN = 511,      // no session could be made here
    NODE_ERR_SESSION_REMOVE = 512,     // the session library failed to remove sessions
    NODE_ERR_INVALID_CRED = 516,       // the credential is not valid or not stored
    NODE_ERR_WRONG_NODE = 518,         // the credential or the peer is of another node
    NODE_ERR_BAD_NODE_INFO = 519,      // no usable node information; or no such credential
    NODE_ERR_INVALID_SENDER = 520,     // no sender, or it cannot send
    NODE_ERR_BAD_CONN = 522,           // the peer named no usable connection
    NODE_ERR_LOGIN_CALL = 523,         // the credential library's login call failed
    NODE_ERR_CRED_LIB = 524,           // any other credential-library error
    NODE_ERR_NO_PRIVILEGE = 525,       // the peer answered 105, or the token was refused
    NODE_ERR_TLS = 526,                // TLS or certificate failure
    NODE_ERR_NO_USER = 527,            // the user does not exist here
    NODE_ERR_NO_SESSION = 528,         // no session of that id, or no account for it
};

// The peer's answer for a caller without privilege.
constexpr int kPeerNoPrivilege = 105;

}  // namespace KestDRNode
