// The HTTP(S) host's configuration, a JSON object in
// /usr/kest/etc/webapi/host.conf; every member is optional:
//
//   {"http_port": 8080, "https_port": 8443,
//    "certificate": "/usr/kest/etc/webapi/cert.pem",
//    "private_key": "/usr/kest/etc/webapi/privkey.pem",
//    "session_timeout": 1800, "max_body": 1048576,
//    "worker_timeout": 600, "max_workers": 32,
//    "module_dir": "/usr/kest/kestdr/www",
//    "max_logins": 4, "login_delay_max": 30, "login_lock_after": 10,
//    "login_lockout": 900,
//    "max_connections": 256, "request_timeout": 10, "min_body_rate": 16384,
//    "body_memory": 16777216, "answer_timeout": 10, "answer_backlog": 65536,
//    "trusted_answer_timeout": 60, "trusted_request_timeout": 30,
//    "notice_interval": 60}
//
// A port of 0 turns that protocol off.
#pragma once

#include <string>

namespace KEST {

struct HostConfig {
    int httpPort = 8080;
    int httpsPort = 8443;
    std::string certificate = "/usr/kest/etc/webapi/cert.pem";
    std::string privateKey = "/usr/kest/etc/webapi/privkey.pem";
    int sessionTimeout = 1800;  // seconds a session lives unused
    int maxBody = 1024 * 1024;  // bytes of one request body
    int workerTimeout = 600;    // seconds one method call may run
    int maxWorkers = 32;        // method calls running at once
    // Password checks running at once, apart from the method calls.
    int maxLogins = 4;
    // Failed logins per account and per address: the longest delay between
    // attempts (seconds), the failures that lock the key out, for how long.
    int loginDelayMax = 30;
    int loginLockAfter = 10;
    int loginLockout = 900;
    // Files served under "/webman/modules/kestdr/".
    std::string moduleDir = "/usr/kest/kestdr/www";
    // Connections on both ports together; one address holds a share of
    // them only when they are all taken.
    int maxConnections = 256;
    // Seconds a request's head may take from the opening of its connection
    // (or the answer before it); from then on its body keeps the least rate
    // (bytes a second). All bodies being received share `bodyMemory` bytes.
    int requestTimeout = 10;
    int minBodyRate = 16 * 1024;
    int bodyMemory = 16 * 1024 * 1024;
    // Seconds an answer may wait with nothing of it taken by its caller, and
    // the bytes of earlier answers a connection may leave untaken when its
    // next request comes (a caller asking far ahead of what it reads).
    int answerTimeout = 10;
    int answerBacklog = 64 * 1024;
    // The answer's seconds for an address that showed a valid session or
    // logged in lately, while it holds few connections: a peer on a slow,
    // lossy link needs more than a stranger is given.
    int trustedAnswerTimeout = 60;
    // The same for the head of its requests (the TLS handshake included).
    int trustedRequestTimeout = 30;
    // Repeated notices (connections closed, logins refused) are summed into
    // one counted line per this many seconds.
    int noticeInterval = 60;

    // A missing file keeps the defaults; a malformed one, or a value out of
    // range, answers false.
    static bool Load(const std::string &path, HostConfig &out);
};

}  // namespace KEST
