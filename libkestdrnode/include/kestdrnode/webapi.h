// The one place that knows the web APIs the node library calls on another
// node. Each builder checks its arguments and answers a ready request, or an
// empty (invalid) one when a check fails.
#pragma once

#include <string>
#include <vector>

#include "kestdrcore/request.h"
#include "kestdrnode/conn.h"

namespace KestDRNode {

// Builds requests meant for a node and hands them back unsent; a sender object logs in and
// delivers them. The credential code passes a builder's result straight to a sender or to its own
// sendReq, which turns an invalid request into a bad-parameter error, so a failed argument check
// surfaces there. The functions are static and share no state. Several names are overloaded by the
// kind of login, a session or an account with password, and differ in argument count, so adding or
// dropping an argument can pick another overload.
class WebAPI {
public:
    using Request = KestDRCore::Request;

    static Request KestCoreUserGetAPI(const std::string &name);

    // Callers pass their own local node id, not the id of the node that receives the request.
    static Request getDRNodeSessionCreateAPI(const std::string &nodeId);
    static Request getDRNodeSessionTempCreateAPI();
    static Request getDRNodeSessionDeleteAPI(const std::string &sessionId);
    static Request getDRNodeSessionGetAPI(const std::string &sessionId);

    // The extra fields are asked for by name: the node cache passes timezone and finds it in the
    // answer's "additional" object, while the credential code passes an empty list.
    static Request getDRNodeInfoAPI(const std::vector<std::string> &additional);
    static Request getDRNodeTestSyncSpeedAPI(const std::string &nodeId, int retries, int timeout);
    static Request getDRNodeTestDownloadSpeedAPI(const std::string &url, int retries, int timeout);
    // Doubles as the probe for a live session: sent by a sender that logs in with the session, a
    // success shows that the peer accepts it.
    static Request getDRNodeTestPrivilegeAPI();
    static Request getDRNodeTestConnectionAPI(const std::vector<Conn> &conns);

    // The connection is the one the receiving node is to log in to, not the one this request
    // travels over.
    static Request getDRNodeCredCreateAPI(const Conn &conn, const std::string &session,
                                          const std::string &credType);
    static Request getDRNodeCredCreateAPI(const Conn &conn, const std::string &account,
                                          const std::string &password, const std::string &otpcode,
                                          const std::string &credType);
    static Request getDRNodeCredCreateAPI(const std::string &credId);
    static Request getDRNodeCredGetAPI(const std::string &credId);
    static Request getDRNodeCredSetAPI(const std::string &credId, const Conn &conn,
                                       const std::string &account, const std::string &password,
                                       const std::string &otpcode);
    static Request getDRNodeCredRelayAPI(const std::string &credId, const Request &inner);
    static Request getDRNodeCredReverseCreateAPI(const std::string &credId, const Conn &conn);
    static Request getDRNodeTestCredReverseCreateAPI(const std::string &credId, const Conn &conn);
    // The account comes before the session; both are strings, so swapping them still compiles.
    static Request getDRNodeTestCredCreateAPI(const Conn &conn, const std::string &account,
                                              const std::string &session);
    static Request getDRNodeTestCredCreateAPI(const Conn &conn, const std::string &account,
                                              const std::string &password,
                                              const std::string &otpcode);
    static Request getDRNodeTestCredSetAPI(const std::string &credId, const Conn &conn,
                                           const std::string &account, const std::string &password,
                                           const std::string &otpcode);
    static Request getDRNodeTempCredCreateAPI(const Conn &conn, const std::string &account,
                                              const std::string &password,
                                              const std::string &otpcode);
    static Request getDRNodeTempCredCreateAPI(const Conn &conn, const std::string &session);
    static Request getDRNodeTempCredReverseCreateAPI(const std::string &credId, const Conn &conn);

    // A "relay" request whose inner request is the privilege test.
    static bool isRelayTestPrivilegeAPI(const Request &request);
};

}  // namespace KestDRNode
