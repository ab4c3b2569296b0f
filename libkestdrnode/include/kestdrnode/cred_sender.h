// Senders that carry requests over one connection through the credential
// library: with a stored session as access token (CredSessionSender), or
// after a login with an account (CredAccountSender).
#pragma once

#include <string>

#include "credential/cred_request.h"
#include "kestdrnode/sender.h"

namespace KestDRNode {

class BaseCredSender : public BaseSender {
public:
    BaseCredSender() = default;
    explicit BaseCredSender(const Conn &conn) { setConn(conn); }
    BaseCredSender(const BaseCredSender &) = delete;
    BaseCredSender &operator=(const BaseCredSender &) = delete;
    ~BaseCredSender() override;

    // Stores the (relay-translated) connection when it is valid.
    bool setConn(const Conn &conn);
    const Conn &getConn() const { return conn_; }
    // Holds every exchange of this sender to the peer's public key (set
    // before the first); without one, the first https exchange, verified by
    // the trust directory, fixes it for the later ones.
    void setPeerKey(const std::string &key) { presetKey_ = key; }
    std::string peerKey() const override;
    bool isValid() const override { return isCredValid() && conn_.isValid(); }
    KestDRCore::Response process(const KestDRCore::Request &request) override;

    bool init();
    bool initConn();
    void clear();
    // Maps the credential library's error onto the sender's.
    void SetCredRequestError(const KEST::CredRequest &request);

    virtual bool initCred() = 0;
    virtual void doClear() = 0;
    virtual bool isCredValid() const = 0;

protected:
    PKESTCRED cred_ = nullptr;
    PKESTCREDSESS sess_ = nullptr;
    Conn conn_;
    bool initialized_ = false;
    std::string presetKey_;

private:
    void freeHandles();
    void send(const KestDRCore::Request &request, KestDRCore::Response &response);
};

class CredAccountSender : public BaseCredSender {
public:
    CredAccountSender() = default;
    CredAccountSender(const Conn &conn, const std::string &account, const std::string &password,
                      const std::string &otpcode);
    CredAccountSender(const std::string &account, const std::string &password,
                      const std::string &otpcode);
    ~CredAccountSender() override;

    bool setCred(const std::string &account, const std::string &password,
                 const std::string &otpcode);
    bool isCredValid() const override { return !account.empty() && !password.empty(); }
    bool initCred() override;
    void doClear() override { logout(); }
    bool login();
    void logout();

    std::string account;
    std::string password;
    std::string otpcode;

private:
    bool loggedIn_ = false;
};

class CredSessionSender : public BaseCredSender {
public:
    explicit CredSessionSender(const Conn &conn) : BaseCredSender(conn) {}
    CredSessionSender(const Conn &conn, const std::string &session,
                      const std::string &peerKey = std::string())
        : BaseCredSender(conn), session(session) {
        setPeerKey(peerKey);
    }
    ~CredSessionSender() override = default;

    bool setCred(const std::string &s);
    bool isCredValid() const override { return !session.empty(); }
    bool initCred() override;
    void doClear() override {}

    std::string session;
};

}  // namespace KestDRNode
