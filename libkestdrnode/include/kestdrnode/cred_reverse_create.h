// Giving a peer a credential back to this unit: through this unit's
// credential to the peer, find which of this unit's connections the peer
// reaches, make a short-lived session for a local account, and have the peer
// create its credential with that connection and session. The session is
// removed as soon as the exchange is over, whatever its outcome.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestdrcore/err_recorder.h"
#include "kestdrcore/request.h"
#include "kestdrcore/response.h"
#include "kestdrnode/dr_node.h"

namespace KestDRNode {

class CredReverseCreate : public KestDRCore::ErrRecorder {
public:
    CredReverseCreate() = default;
    virtual ~CredReverseCreate() = default;

    bool setCredId(const std::string &credId);
    bool setLocalAccount(const std::string &account);
    bool addLocalConn(const Conn &conn);
    bool addLocalConns(const std::vector<Conn> &conns);
    void setCredInfo(const Json::Value &info) { credInfo_ = info; }
    // What the peer answered about the credential it created.
    const Json::Value &getCredInfo() const { return credInfo_; }

    bool checkParameter() const;
    KestDRCore::Response sendReq(const KestDRCore::Request &request) const;
    bool testAvailableConn(Conn &conn) const;
    virtual bool relayCreate(const Conn &conn, const std::string &session);
    bool process();
    bool check();

protected:
    void record(int code, const Json::Value &msg = Json::Value()) const {
        const_cast<CredReverseCreate *>(this)->SetErr(code, msg);
    }

private:
    // The steps before the peer's request: the session made for it, or "".
    bool prepare(const char *func, Conn &conn, std::string &session);
    void finish(const std::string &session);

    std::string localAccount_;
    DRNode cred_;
    std::vector<Conn> localConns_;
    Json::Value credInfo_;
};

class TempCredReverseCreate : public CredReverseCreate {
public:
    TempCredReverseCreate() = default;
    ~TempCredReverseCreate() override = default;
    bool relayCreate(const Conn &conn, const std::string &session) override;
};

}  // namespace KestDRNode
