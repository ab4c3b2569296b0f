// Login sessions of this unit's web server that peers present as access
// tokens, made without a password: one node session per (peer node, local
// user, caller) that never ends and is hidden from the user interface, and
// short temporary sessions. Every session made here carries the app name
// "Tide Well"; removals by rule touch only those.
#pragma once

#include <string>

#include "kestdrcore/err_recorder.h"

namespace KestDRNode {

class NodeSession : public KestDRCore::ErrRecorder {
public:
    NodeSession() = default;

    // The node session of the peer node and local user: an existing one,
    // else a new one; "" on failure.
    std::string CreateNodeSession(const std::string &nodeId, const std::string &userName);
    // The same for one caller of the web API, known by the key of the
    // session it presents: the node session made for that caller before,
    // else a new one, never one made for another caller (none reads the
    // session that another holds). "" for `callerKey` is this unit's own
    // callers, as above.
    std::string CreateNodeSession(const std::string &nodeId, const std::string &userName,
                                  const std::string &callerKey);
    // A new session ending after `timeout` seconds without use; "" on failure.
    std::string CreateTempSession(const std::string &userName, unsigned int timeout);
    void DeleteBySessionId(const std::string &sessionId);
    void DeleteByUser(const std::string &userName);
    // The session's user; "" on failure.
    std::string GetUserBySession(const std::string &sessionId);
    void DeleteAllNodeSession();
};

}  // namespace KestDRNode
