// Login sessions of this unit's web server that peers present as access
// tokens, made without a password: one node session per (peer node, local
// user) that never ends and is hidden from the user interface, and short
// temporary sessions. Every session made here carries the app name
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
    // A new node session of the peer node and local user, never one that
    // exists (what a caller of the web API is given: no caller reads the
    // session that another holds); "" on failure.
    std::string CreateNewNodeSession(const std::string &nodeId, const std::string &userName);
    // A new session ending after `timeout` seconds without use; "" on failure.
    std::string CreateTempSession(const std::string &userName, unsigned int timeout);
    void DeleteBySessionId(const std::string &sessionId);
    void DeleteByUser(const std::string &userName);
    // The session's user; "" on failure.
    std::string GetUserBySession(const std::string &sessionId);
    void DeleteAllNodeSession();

private:
    std::string makeNodeSession(const std::string &nodeId, const std::string &userName, bool reuse);
};

}  // namespace KestDRNode
