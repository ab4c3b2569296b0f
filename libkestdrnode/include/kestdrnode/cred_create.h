// Creating a credential to a peer: the caller proves itself once (an account
// and password, a session of the peer it holds, or a credential this unit
// already has to the peer); the peer then gives this unit a session of its
// own, which is stored with the peer's node id and a new credential id (a
// permanent credential made from another one holds that one's session, which
// the peer gave this unit already). No password is ever stored.
// DRNodeCredCreate stores a permanent credential ("node_cred", a node session
// of the peer); TempCredCreate a temporary one ("temp_cred", a temporary
// session).
#pragma once

#include <string>

#include "kestdrcore/err_recorder.h"
#include "kestdrcore/request.h"
#include "kestdrcore/response.h"
#include "kestdrcore/sqlite_command.h"
#include "kestdrnode/cred_sender.h"
#include "kestdrnode/dr_node.h"

namespace KestDRNode {

class CredCreate : public KestDRCore::ErrRecorder {
public:
    CredCreate() = default;
    // Logs out of the peer when the sender holds a login.
    virtual ~CredCreate() { clearSender(); }
    CredCreate(const CredCreate &) = delete;
    CredCreate &operator=(const CredCreate &) = delete;

    virtual KestDRCore::Request getSessionRequestAPI() const = 0;
    virtual KestDRCore::SqliteTableHandler getCredTableHandler() const = 0;
    // Whether a credential made from another (setCred(credId)) holds that
    // one's session rather than asking the peer for a new one.
    virtual bool sharesSourceSession() const { return false; }

    // Proof by login; password and code go only into the sender.
    bool setCred(const Conn &conn, const std::string &account, const std::string &password,
                 const std::string &otpcode);
    // Proof by a session of the peer.
    bool setCred(const Conn &conn, const std::string &session);
    // Proof by a credential this unit has to the peer.
    bool setCred(const std::string &credId);
    bool setConn(const Conn &conn);
    bool setSender(BaseSender *sender);
    bool setCredSender(BaseCredSender *sender);
    bool setCredAccount(const std::string &account);
    void clearSender();

    bool checkParameter() const;
    bool checkCredAccount() const;
    bool check() const;
    bool queryCredAccountBySession(const std::string &session, std::string &account) const;
    KestDRCore::Response sendReq(const KestDRCore::Request &request) const;
    bool getRemoteNodeInfo();
    bool requestRemoteSession();
    bool insertCredNodeRecord();
    bool process();

    // The new credential once process succeeded.
    const DRNode &getCred() const { return cred_; }
    const std::string &getAccount() const { return account_; }

protected:
    // Const steps still record their outcome.
    void record(int code, const Json::Value &msg = Json::Value()) const {
        const_cast<CredCreate *>(this)->SetErr(code, msg);
    }

    DRNode cred_;
    std::string account_;
    BaseSender *sender_ = nullptr;

private:
    bool shareSourceSession();

    DRNode source_;  // the credential of setCred(credId), while it is the proof
};

class DRNodeCredCreate : public CredCreate {
public:
    DRNodeCredCreate() = default;
    ~DRNodeCredCreate() override = default;
    KestDRCore::Request getSessionRequestAPI() const override;
    KestDRCore::SqliteTableHandler getCredTableHandler() const override;
    bool sharesSourceSession() const override { return true; }
};

class TempCredCreate : public CredCreate {
public:
    TempCredCreate() = default;
    ~TempCredCreate() override = default;
    KestDRCore::Request getSessionRequestAPI() const override;
    KestDRCore::SqliteTableHandler getCredTableHandler() const override;
};

}  // namespace KestDRNode
