// Runs exchanges of the credential library with one peer's host, from one
// process, as the node library makes them: a probe, a login, calls held to
// the key the login learned. Steps come one a line on standard input, so
// that a test can act between them; each prints one JSON line.
//
//   cred-conn-driver HOST PORT
//     probe                  the reachability probe
//     login ACCOUNT PASSWORD a login; later calls carry its session and key
//     pin KEY                holds later calls to KEY instead
//     call NAME [hold]       "tally" of KEST.Test.Conn
//     fork-call NAME         the same call from a forked child, which exits
//     child-sockets          TCP sockets a forked child holds
//     exec-sockets           sockets a program this process starts holds
//     sh COMMAND             runs the shell command (as a step of its own)
//
//   cred-conn-driver --count-sockets     (the program it starts)
//   cred-conn-driver --stop-on-knock PORT PID
//     stops PID (SIGSTOP) once a connection comes to PORT, then answers
//     "stopped" on it: a peer's step that waits for the answer knows the
//     host stands still, with no delay of the test's in between
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "credential/cred_request.h"
#include "json_ext.h"

namespace {

using KEST::CredRequest;

struct Peer {
    KESTCred cred;
    KESTCredSess session;
};

Json::Value outcome(const char *step, bool ok, const CredRequest &request) {
    Json::Value line;
    line["step"] = step;
    line["ok"] = ok;
    line["err"] = request.GetError();
    line["key"] = request.GetPeerKey();
    return line;
}

Json::Value probe(const Peer &peer) {
    CredRequest request;
    request.SetURL(peer.cred.protocol, peer.cred.host, peer.cred.port, "webapi/query.cgi");
    return outcome("probe", request.Process(true, CredRequest::MODE_PROBE), request);
}

Json::Value login(Peer &peer, const std::string &account, const std::string &password) {
    peer.cred.account = account;
    peer.cred.password = password;
    Json::Value answer;
    const bool ok = KEST::CredRequestUtil::LoginWithOTP(&peer.cred, "", &peer.session, answer);
    Json::Value line;
    line["step"] = "login";
    line["ok"] = ok && !peer.session.accessToken.empty();
    line["key"] = peer.session.peerKey;
    return line;
}

Json::Value call(const Peer &peer, const std::string &name, bool hold) {
    Json::Value params;
    params["name"] = name;
    params["hold"] = hold;
    CredRequest request;
    CredRequest::CreateWebAPIRequest(request, &peer.cred, &peer.session, "KEST.Test.Conn", 1,
                                     "tally", params);
    request.SetResponseTimeout(120);
    const bool ok = request.Process(true, CredRequest::MODE_REQUEST);
    Json::Value line = outcome("call", ok, request);
    Json::Value envelope;
    if (ok && JsonExt::fromString(request.GetResponse(), envelope)) line["answer"] = envelope;
    return line;
}

// Counts the open descriptors above standard error that are sockets; with
// `tcpOnly`, only those of TCP over IPv4 or IPv6.
int countSockets(bool tcpOnly) {
    int count = 0;
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        int domain = 0;
        socklen_t size = sizeof domain;
        const bool tcp = getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 &&
                         (domain == AF_INET || domain == AF_INET6);
        if (tcp || !tcpOnly) ++count;
    }
    return count;
}

// Runs `child` in a forked child, which exits with its result; that status.
template <typename Child>
int inChild(Child child) {
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) exit(child());  // exit, not _exit: what exit runs runs
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

Json::Value counted(const char *step, int count) {
    Json::Value line;
    line["step"] = step;
    line["count"] = count;
    return line;
}

Json::Value run(Peer &peer, const std::string &text) {
    if (text.compare(0, 3, "sh ") == 0) {
        Json::Value line;
        line["step"] = "sh";
        line["ok"] = system(text.c_str() + 3) == 0;
        return line;
    }
    std::istringstream words(text);
    std::string step, first, second;
    words >> step >> first >> second;
    if (step == "probe") return probe(peer);
    if (step == "login") return login(peer, first, second);
    if (step == "pin") {
        peer.session.peerKey = first;
        return Json::Value("pinned");
    }
    if (step == "call") return call(peer, first, second == "hold");
    if (step == "fork-call") {
        const int status = inChild([&] {
            const Json::Value line = call(peer, first, false);
            return line["ok"].asBool() ? 0 : 1 + line["err"].asInt();
        });
        Json::Value line;
        line["step"] = step;
        line["ok"] = status == 0;
        line["err"] = status > 0 ? status - 1 : status;
        return line;
    }
    if (step == "child-sockets")
        return counted("child-sockets", inChild([] { return countSockets(true); }));
    if (step == "exec-sockets") {
        return counted("exec-sockets", inChild([] {
                           execl("/proc/self/exe", "cred-conn-driver", "--count-sockets",
                                 static_cast<char *>(nullptr));
                           return 100;
                       }));
    }
    return Json::Value("unknown step");
}

int stopOnKnock(int port, pid_t pid) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(listener, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0)
        return 1;
    const int knock = accept(listener, nullptr, nullptr);
    if (knock < 0 || kill(pid, SIGSTOP) != 0) return 1;
    const char answer[] = "stopped\n";
    return write(knock, answer, sizeof answer - 1) == sizeof answer - 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::string(argv[1]) == "--count-sockets") return countSockets(false);
    if (argc == 4 && std::string(argv[1]) == "--stop-on-knock")
        return stopOnKnock(atoi(argv[2]), static_cast<pid_t>(atoi(argv[3])));
    if (argc != 3) {
        fprintf(stderr, "usage: cred-conn-driver HOST PORT\n");
        return 2;
    }
    Peer peer;
    peer.cred.protocol = "https";
    peer.cred.host = argv[1];
    peer.cred.port = atoi(argv[2]);
    for (std::string text; std::getline(std::cin, text);) {
        if (text.empty()) continue;
        printf("%s\n", JsonExt::toString(run(peer, text)).c_str());
        fflush(stdout);
    }
    return 0;
}
