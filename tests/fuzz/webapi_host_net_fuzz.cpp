// The slow second target of webapi_host_fuzz: the web API host on any bytes
// a caller sends as one HTTP connection over a real socket, so the real HTTP
// library sits between the caller and the host. What
// the host itself reads of a request (method, length, path, the session
// header, the login and call bodies) behind the HTTP library. The host runs
// in a thread of this process on a loopback port, with stand-ins for the
// account tool (every login succeeds), the accounts (one administrator,
// "admin"), the session store (in scratch space) and the runner (every call
// succeeds). The harness has one session (plain http takes no login);
// "@SID@" in an input stands for its id, so calls get past the session check.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "http_host.h"
#include "json_ext.h"
#include "session_store.h"

using TidewellFuzz::mustSucceed;

namespace {

const char kAccountTool[] = "#!/bin/sh\ncat >/dev/null\necho '0 1'\n";
const char kRunner[] = "#!/bin/sh\ncat >/dev/null\necho '{\"success\":true,\"data\":{}}'\n";
const char kAccounts[] = "{\"accounts\": {\"admin\": {\"hash\": \"-\", \"admin\": true}}}\n";
const char kSessionMark[] = "@SID@";

int gPort = 0;
std::string gSession;

std::string script(const char *name, const char *text) {
    std::string path = TidewellFuzz::processScratchDir() + "/" + name;
    TidewellFuzz::writeFileOrDie(path, text, strlen(text));
    mustSucceed(chmod(path.c_str(), 0755) == 0, "chmod stand-in");
    return path;
}

int freePort() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    mustSucceed(s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
                    getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) == 0,
                "find a free port");
    close(s);
    return ntohs(a.sin_port);
}

bool answerComplete(const std::string &answer) {
    size_t head = answer.find("\r\n\r\n");
    if (head == std::string::npos) return false;
    std::string lower = answer.substr(0, head);
    for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    size_t field = lower.find("\r\ncontent-length:");
    if (field == std::string::npos) return false;
    unsigned long long length = strtoull(lower.c_str() + field + 17, nullptr, 10);
    return answer.size() - (head + 4) >= length;
}

// One connection: the request out, then the answer.
std::string exchange(const std::string &request, time_t waitSeconds = 5) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(gPort));
    mustSucceed(s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0,
                "connect to the host");
    struct timeval wait = {waitSeconds, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the host may close early on a bad request
        sent += static_cast<size_t>(n);
    }
    shutdown(s, SHUT_WR);
    // A kept-alive connection stays open after its answer: read up to the
    // answer's end as its length tells, or to the close.
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = recv(s, buf, sizeof(buf), 0)) > 0) {
        answer.append(buf, static_cast<size_t>(n));
        if (answerComplete(answer)) break;
    }
    close(s);
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    signal(SIGPIPE, SIG_IGN);
    KEST::HostConfig config;
    config.httpPort = gPort = freePort();
    config.httpsPort = 0;
    config.workerTimeout = 10;
    // Lives as long as the process: its thread never stops.
    const std::string accounts = TidewellFuzz::processScratchDir() + "/accounts";
    TidewellFuzz::writeFileOrDie(accounts, kAccounts, strlen(kAccounts));
    const std::string sessions = TidewellFuzz::processScratchDir() + "/sessions.db";
    static KEST::HttpHost *host = new KEST::HttpHost(
        config, script("runner", kRunner), script("account", kAccountTool), accounts, sessions);
    mustSucceed(host->Start(), "start the host");
    static int stop[2];
    mustSucceed(pipe(stop) == 0, "pipe");
    std::thread([] { host->Run(stop[0]); }).detach();

    // The host takes no login over plain http: the harness's session is made
    // in the store the host reads, as the session functions make one.
    KEST::SessionStore store(sessions, config.sessionTimeout, 16);
    gSession = store.Create("admin", "127.0.0.1", time(nullptr));
    mustSucceed(!gSession.empty(), "make the harness's session");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string request(reinterpret_cast<const char *>(data), size);
    for (size_t at; (at = request.find(kSessionMark)) != std::string::npos;)
        request.replace(at, sizeof(kSessionMark) - 1, gSession);
    exchange(request);
    return 0;
}
