// A transfer whose connection a host closed before any of the request left
// (as a host does when a slow, lossy link kept the TLS handshake past its
// time for a head) goes again, within the request's time; one whose request
// left is never sent twice. Against a host on the loopback of a unit (whose
// trust directory holds the host's certificate) that closes the connections
// it is told to.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "credential/cred_request.h"
#include "support/in_unit.h"
#include "support/temp_dir.h"

namespace {

using KEST::CredRequest;

// A host on an ephemeral loopback port, in a process of its own: of the
// connections it takes, the first `cut` are closed once something came
// (before a TLS handshake could end, or after a request came over plain
// HTTP); any later one is answered 200 over TLS. It ends 3 s after the last
// connection, telling how many it took. Its certificate is trusted.
class CuttingHost {
public:
    CuttingHost(const std::string &dir, int cut) {
        const std::string key = dir + "/key.pem", cert = dir + "/cert.pem";
        const std::string make =
            "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=host -days 1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout " +
            key + " -out " + cert + " >/dev/null 2>&1 && mkdir -p " + CredRequest::TRUST_DIR +
            " && cp " + cert + " " + CredRequest::TRUST_DIR + "/host.pem";
        if (system(make.c_str()) != 0) return;
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listener_, reinterpret_cast<struct sockaddr *>(&addr), len) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<struct sockaddr *>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        pid_ = fork();
        if (pid_ == 0) _exit(serve(cut, key, cert));
    }
    ~CuttingHost() {
        if (pid_ > 0) taken();
        if (listener_ >= 0) close(listener_);
    }
    int port() const { return pid_ > 0 ? port_ : -1; }
    // The connections it took, once it ended.
    int taken() {
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    int serve(int cut, const std::string &key, const std::string &cert) {
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        if (ctx == nullptr ||
            SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
            return 100;
        int taken = 0;
        struct pollfd pfd = {listener_, POLLIN, 0};
        while (poll(&pfd, 1, 3000) == 1) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            if (++taken <= cut) {
                char first[512];
                (void)!read(fd, first, sizeof first);
            } else {
                SSL *ssl = SSL_new(ctx);
                SSL_set_fd(ssl, fd);
                char request[4096];
                const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
                if (SSL_accept(ssl) == 1 && SSL_read(ssl, request, sizeof request) > 0)
                    SSL_write(ssl, answer, sizeof answer - 1);
                SSL_shutdown(ssl);
                SSL_free(ssl);
            }
            close(fd);
        }
        SSL_CTX_free(ctx);
        return taken;
    }

    int listener_ = -1;
    int port_ = -1;
    pid_t pid_ = -1;
};

TEST(CredRequest, AConnectionClosedBeforeTheRequestLeftIsMadeAgainOneAfterItNever) {
    TIDEWELL_IN_UNIT();
    TidewellTest::TempDir dir;
    const struct {
        const char *what;
        const char *scheme;
        int cut;
        int mode;
        bool reached;
        int connections;
    } cases[] = {
        {"a handshake cut once: the host is reached on the next try", "https", 1,
         CredRequest::MODE_PROBE, true, 2},
        {"cut every time: a few tries, then the failure", "https", 10, CredRequest::MODE_PROBE,
         false, 3},
        {"a request that left is not sent again", "http", 1, CredRequest::MODE_REQUEST, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CuttingHost host(dir.path(), c.cut);
        ASSERT_GT(host.port(), 0);
        CredRequest request;
        ASSERT_TRUE(request.SetURL(c.scheme, "127.0.0.1", host.port(), "webapi/query.cgi"));
        request.SetDefaultTimeout(20);
        EXPECT_EQ(request.Process(true, c.mode), c.reached) << request.GetError();
        EXPECT_EQ(host.taken(), c.connections);
    }
}

}  // namespace
