// Keeping the permanent credentials alive and tidy: renewing one with a new
// login (DRNodeCredSet), deleting one and releasing its session at the peer
// (DRNodeCredDelete), and the two session rules they and creation share
// (CredUtils). Sessions may be shared by credentials to one peer, so a
// session is released only when no stored credential names it.
#pragma once

#include <string>

#include "kestdrcore/err_recorder.h"
#include "kestdrnode/cred_sender.h"
#include "kestdrnode/dr_node.h"

namespace KestDRNode {

class DRNodeCredSet : public KestDRCore::ErrRecorder {
public:
    DRNodeCredSet() = default;
    explicit DRNodeCredSet(const std::string &credId) { setCredId(credId); }
    // Refreshes the node's information and the credential's privilege.
    ~DRNodeCredSet();
    DRNodeCredSet(const DRNodeCredSet &) = delete;
    DRNodeCredSet &operator=(const DRNodeCredSet &) = delete;

    bool setCredId(const std::string &credId);
    // The new login; password and code go only into the sender.
    bool setCred(const Conn &conn, const std::string &account, const std::string &password,
                 const std::string &otpcode);
    bool check();
    bool checkRemoteNodeInfo();
    bool requestRemoteSession();
    bool setCredRecord();
    bool IsSessionChanged() const { return !session_.empty() && session_ != cred_.session; }
    bool process();

    const DRNode &getCred() const { return cred_; }

private:
    DRNode cred_;
    CredAccountSender sender_;
    std::string session_;
};

class DRNodeCredDelete {
public:
    explicit DRNodeCredDelete(const std::string &credId) : credId_(credId) {}

    bool DeleteRecord() const;
    bool process();

private:
    std::string credId_;
};

class CredUtils {
public:
    // Whether the peer accepts the session (its privilege test succeeds).
    // Both send the session only to a peer that presents peerKey, when given.
    static bool TestSessionValid(const Conn &conn, const std::string &session,
                                 const std::string &peerKey = std::string());
    // Releases the session at the peer unless a stored credential uses it.
    // True when it was released, is still in use, or the peer no longer
    // accepts it; false when the peer could not be asked.
    static bool NotifyRemoteNodeDeleteSessionIfNotUsed(const Conn &conn, const std::string &session,
                                                       const std::string &peerKey = std::string());
};

}  // namespace KestDRNode
