// The connections a process keeps to its peers' web API hosts, so that the
// probe and the calls to a peer travel over one connection rather than pay
// a TCP and TLS handshake each (three round trips or more before a request
// leaves, a second or more on a long link).
//
// Each endpoint (scheme, host, port and the trust material its certificate
// is verified against) has one libcurl handle of its own, which keeps at
// most one connection: a connection never carries a request made with other
// security settings. Over https the peer's key is checked by this library
// at each new connection's handshake (peer_key_check.h) and remembered with
// the connection: a request held to a key goes over a kept connection only
// when that connection's peer presented that very key, and over a new one
// otherwise. A request held to no key needs only what every kept connection
// passed: the chain and the name.
//
// A connection is used again only while it has been idle well below the
// host's clock for its next request: the seconds its last answer said the
// host keeps it ("Keep-Alive: timeout=N") less kLinkMarginSeconds, or
// kKeptIdleSeconds when the answer said nothing; a handle whose transfer
// failed is dropped with its connection. A host may also end a connection
// early (restarted, say) while its word of it is lost on a cut link: a
// request that cannot go twice first proves a connection idle for longer
// than kKeptIdleSeconds with one that can (ShouldProve). Its sockets
// close on exec, and a forked child never uses, nor ends, a connection its
// parent made: it drops its copies of them at the fork (without a word on
// the wire) and opens its own.
#pragma once

#include <curl/curl.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "peer_key_check.h"

namespace KEST {

// Where a request goes, and what its TLS connection is verified against.
struct PeerEndpoint {
    std::string scheme;
    std::string host;
    int port = 0;
    std::string trustDigest;  // SHA-256 of the trust material; "" over http

    bool operator==(const PeerEndpoint &other) const {
        return scheme == other.scheme && host == other.host && port == other.port &&
               trustDigest == other.trustDigest;
    }
};

struct CurlHandleDeleter {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};

// One kept handle and what is known of the connection it keeps.
struct PeerConnection {
    PeerEndpoint endpoint;
    std::unique_ptr<CURL, CurlHandleDeleter> handle;
    PeerKeyCheck check;
    std::string pin;      // the key the request under way requires
    std::string peerKey;  // what its kept connection's peer presented; "" when none
    bool descriptorsSettled = false;
    uint64_t lastUse = 0;
    long keptIdleSeconds = -1;  // how long its connection may idle and be reused; -1: not told
    int64_t answeredAt = -1;    // when its connection last answered (steady ms); -1: never
};

class PeerConnectionPool {
public:
    // Handles kept at most; the least lately used goes first.
    static constexpr size_t kMaxKept = 4;
    // A host closes a connection that brings no request within its head
    // clock (10 s by default), counted from its previous answer; a request
    // must arrive well before, across a slow, lossy link. libcurl counts
    // whole seconds: a connection idle for up to 4.99 s is used again.
    static constexpr long kKeptIdleSeconds = 4;
    // What a request may need on top of the idle time to reach the host: a
    // round trip on a slow, lossy link with a segment sent again, and the
    // whole seconds both sides count in.
    static constexpr long kLinkMarginSeconds = 6;
    // The most a host's word keeps a connection: a peer that says more is
    // not taken at it.
    static constexpr long kMostKeptIdleSeconds = 300;

    // The idle seconds a connection may be used again after an answer whose
    // "Keep-Alive" header is `header` (null when there was none).
    static long KeptIdleSecondsFor(const char *header);

    // The pool of this process.
    static PeerConnectionPool &OfProcess();

    // The handle for a request to `endpoint` held to `pin` ("" for none),
    // reset and set for the connections it may use or make: the request's
    // own options are the caller's. Null when no handle can be made.
    PeerConnection *Get(const PeerEndpoint &endpoint, const std::string &pin);
    // Whether c keeps a connection that libcurl would use again although it
    // has idled for longer than kKeptIdleSeconds: long enough for its host
    // to have ended it with word of the end lost on the way. A request
    // that cannot be sent twice proves it first with one that can.
    static bool ShouldProve(const PeerConnection &c);
    // One transfer of the request set on c's handle.
    CURLcode Perform(PeerConnection &c);
    // Ends the request: a handle whose transfer failed is dropped (c is
    // gone then). Answers the key the peer of the connection presented ("" over
    // http or after a failure).
    std::string Finish(PeerConnection *c, CURLcode result);

private:
    PeerConnectionPool();
    void drop(PeerConnection *c);
    // In a child of the process that made them: forgets the handles and
    // closes its copies of their sockets, which stay its parent's.
    void forgetInherited();
    bool setConnectionOptions(PeerConnection &c);
    static curl_socket_t openSocket(void *pool, curlsocktype purpose,
                                    struct curl_sockaddr *address);
    static int closeSocket(void *pool, curl_socket_t socket);

    pid_t owner_;
    std::vector<std::unique_ptr<PeerConnection>> kept_;
    // The sockets of the kept handles' connections, with their inodes.
    std::map<int, ino_t> sockets_;
    uint64_t uses_ = 0;
};

}  // namespace KEST
