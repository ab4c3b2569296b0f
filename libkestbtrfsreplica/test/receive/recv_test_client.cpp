// A sender for tests of the receive server, written from the protocol's
// description alone: it shares nothing with the engine but the codec of the
// frames' three words (transport/replica_codec.h). It runs the steps
// given on its command line over one connection and prints every
// acknowledgement it reads as "ack CMD SEQ RESULT", "closed" when the server
// ends the connection instead of answering, and "silent" when it says nothing
// for a while (a time-out set with timeout=SECONDS; none by default).
//
//   recv_test_client HOST PORT STEP...
//   version=TEXT ssl=TEXT token=TEXT lock=NAME name=NAME count update=TEXT
//   end stop=TEXT test=NODEID         one command, then its answer
//   stream=FILE                       the file as numbered blocks, no answers
//   stream-cut=FILE:BYTES             the first BYTES of it, then leave at once
//   stream-part=FILE:BYTES            the first BYTES of it, staying connected
//   stream-resume=SNAPSHOT            "/sbin/btrfs send -e -k COUNT SNAPSHOT" as
//                                     blocks, COUNT being the last CMD_COUNT answer
//   block=SEQ:TEXT                    one block with that number, no answer
//   raw=CMD:SEQ:LEN                   a bare header, then LEN zero bytes
//   read                              read one answer
//   hold=MS                           wait before the next step
//   wait=PATH                         print "waiting", then wait until PATH exists
//                                     (three minutes at most)
//   drop                              leave at once, as a sender that died would
//   trickle=MS                        one byte every MS milliseconds, never a
//                                     whole command, until the server closes
//                                     ("closed") or for at most two minutes
//                                     ("open")
//   timeout=SECONDS                   how long a read waits for an answer
// In update=TEXT, "\n" stands for a line feed. Exit status 0 unless a step
// could not be carried out locally (a file, the connection, TLS set-up).
//
//   recv_test_client HOST PORT idle=COUNT:SECONDS
//       COUNT connections that never send a byte, each opened again as soon
//       as the server closes it, for SECONDS; then prints "idle opened N
//       closed M" (connections opened, closed by the server). New ones go out
//       a few at a time, as fast as a server takes them in, so that each
//       reaches it (a burst beyond its listen queue would only leave
//       connections that the client takes for open and the server never saw)
#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "transport/replica_codec.h"

namespace {

namespace ReplicaCodec = KestBtrfsReplica::ReplicaCodec;
using KestBtrfsReplica::ReplicaAck;

// The command words of port 5566.
const uint32_t kStop = 8801, kCount = 8802, kTestConnect = 8803, kSsl = 8804, kVersion = 8805,
               kToken = 8806, kLock = 8807, kName = 8808, kSend = 8809, kUpdate = 8810, kEnd = 8811;
const size_t kFixed = 1024;
const size_t kBlock = 65536;

int g_fd = -1;
SSL *g_ssl = nullptr;
bool g_closed = false;
uint32_t g_lastCount = 0;

bool writeAll(const void *buf, size_t len) {
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        long n = g_ssl ? SSL_write(g_ssl, p, static_cast<int>(len)) : send(g_fd, p, len, 0);
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// False at the end of the connection; timedOut tells a silent server apart.
bool readAll(void *buf, size_t len, bool &timedOut) {
    char *p = static_cast<char *>(buf);
    timedOut = false;
    while (len > 0) {
        errno = 0;
        long n = g_ssl ? SSL_read(g_ssl, p, static_cast<int>(len)) : recv(g_fd, p, len, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timedOut = true;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool sendCommand(uint32_t cmd, uint32_t seq, const std::string &payload) {
    const ReplicaCodec::Wire header =
        ReplicaCodec::encodeHeader({cmd, seq, static_cast<uint32_t>(payload.size())});
    return writeAll(header.bytes, sizeof(header.bytes)) && writeAll(payload.data(), payload.size());
}

// Reads one acknowledgement and prints it; false when the server closed.
bool readAck(uint32_t &result) {
    ReplicaCodec::Wire wire;
    bool timedOut = false;
    if (g_closed) return false;
    if (!readAll(wire.bytes, sizeof(wire.bytes), timedOut)) {
        printf(timedOut ? "silent\n" : "closed\n");
        g_closed = true;
        return false;
    }
    const ReplicaAck ack = ReplicaCodec::decodeAck(wire.bytes);
    result = ack.result;
    if (ack.cmd == kCount) g_lastCount = ack.seq;
    printf("ack %u %u %u\n", ack.cmd, ack.seq, result);
    return true;
}

std::string fixed(const std::string &text) {
    std::string payload = text;
    payload.resize(kFixed, '\0');
    return payload;
}

std::string unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool connectTo(const char *host, const char *port) {
    struct addrinfo hints = {}, *list = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, port, &hints, &list) != 0) return false;
    for (struct addrinfo *ai = list; ai != nullptr && g_fd < 0; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0)
            g_fd = fd;
        else
            close(fd);
    }
    freeaddrinfo(list);
    return g_fd >= 0;
}

bool startTls() {
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return false;
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    g_ssl = SSL_new(ctx);
    return g_ssl != nullptr && SSL_set_fd(g_ssl, g_fd) == 1 && SSL_connect(g_ssl) == 1;
}

// Leaves without a goodbye: the connection is reset, as when a sender dies.
void leave() {
    struct linger hard = {1, 0};
    setsockopt(g_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    close(g_fd);
    g_fd = -1;
    g_closed = true;
}

// Waits until path exists, for at most three minutes.
bool waitFor(const std::string &path) {
    printf("waiting\n");
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < until) {
        if (access(path.c_str(), F_OK) == 0) return true;
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    fprintf(stderr, "%s did not appear within three minutes\n", path.c_str());
    return false;
}

// Sends a file as numbered blocks; stops after limit bytes and then, when
// asked, leaves the connection at once. A failed block is followed by
// reading the server's answer, as a real sender does.
bool sendStream(FILE *in, long long limit, bool leaveAfter = true) {
    std::vector<char> buf(kBlock);
    uint32_t seq = 0;
    long long sent = 0;
    for (;;) {
        size_t want = kBlock;
        if (limit >= 0 && static_cast<long long>(want) > limit - sent)
            want = static_cast<size_t>(limit - sent);
        if (want == 0) break;
        size_t got = fread(buf.data(), 1, want, in);
        if (got == 0) break;
        if (!sendCommand(kSend, seq++, std::string(buf.data(), got))) {
            uint32_t result;
            readAck(result);
            return true;
        }
        sent += static_cast<long long>(got);
    }
    if (limit >= 0 && leaveAfter) {
        leave();
        printf("cut %lld\n", sent);
    } else if (limit >= 0) {
        printf("sent %lld\n", sent);
    }
    return true;
}

// A peer that never completes a command: one byte at a time, each within
// any idle limit, until the server closes the connection.
bool trickle(long intervalMs) {
    const long limitMs = 120 * 1000;
    for (long waited = 0; waited < limitMs; waited += intervalMs) {
        const char byte = 0;
        if (send(g_fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
        struct pollfd in = {g_fd, POLLIN, 0};
        if (poll(&in, 1, static_cast<int>(intervalMs)) > 0) break;
    }
    char byte;
    struct pollfd in = {g_fd, POLLIN, 0};
    const bool closed = poll(&in, 1, 0) > 0 && recv(g_fd, &byte, 1, MSG_DONTWAIT) <= 0;
    printf(closed ? "closed\n" : "open\n");
    g_closed = true;
    return true;
}

bool runStep(const std::string &step) {
    std::string::size_type eq = step.find('=');
    std::string key = step.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : step.substr(eq + 1);
    uint32_t result = 0;
    if (key == "hold") {
        usleep(static_cast<useconds_t>(atol(value.c_str())) * 1000);
        return true;
    }
    if (key == "timeout") {
        struct timeval wait = {atol(value.c_str()), 0};
        setsockopt(g_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        return true;
    }
    if (g_closed) return true;
    if (key == "read") return readAck(result), true;
    if (key == "wait") return waitFor(value);
    if (key == "drop") {
        leave();
        printf("dropped\n");
        return true;
    }
    if (key == "trickle") return trickle(atol(value.c_str()));
    if (key == "stream" || key == "stream-cut" || key == "stream-part") {
        std::string::size_type colon = key == "stream" ? std::string::npos : value.rfind(':');
        FILE *in = fopen(value.substr(0, colon).c_str(), "rb");
        if (in == nullptr) return false;
        bool ok = sendStream(in, colon == std::string::npos ? -1 : atoll(value.c_str() + colon + 1),
                             key != "stream-part");
        fclose(in);
        return ok;
    }
    if (key == "stream-resume") {
        std::string command =
            "/sbin/btrfs send -e -k " + std::to_string(g_lastCount) + " '" + value + "'";
        FILE *in = popen(command.c_str(), "r");
        if (in == nullptr) return false;
        bool ok = sendStream(in, -1);
        return pclose(in) == 0 && ok;
    }
    if (key == "block") {
        std::string::size_type colon = value.find(':');
        sendCommand(kSend, static_cast<uint32_t>(atol(value.c_str())), value.substr(colon + 1));
        return true;
    }
    if (key == "raw") {
        unsigned long cmd = 0, seq = 0, len = 0;
        if (sscanf(value.c_str(), "%lu:%lu:%lu", &cmd, &seq, &len) != 3) return false;
        const ReplicaCodec::Wire header = ReplicaCodec::encodeHeader(
            {static_cast<uint32_t>(cmd), static_cast<uint32_t>(seq), static_cast<uint32_t>(len)});
        writeAll(header.bytes, sizeof(header.bytes));
        writeAll(std::string(len, '\0').data(), len);
        return true;
    }
    uint32_t cmd;
    std::string payload = value;
    if (key == "version") {
        cmd = kVersion;
        payload = fixed(value);
    } else if (key == "ssl") {
        cmd = kSsl;
        payload = fixed(value);
    } else if (key == "test") {
        cmd = kTestConnect;
        payload = fixed(value);
    } else if (key == "token") {
        cmd = kToken;
    } else if (key == "lock") {
        cmd = kLock;
    } else if (key == "name") {
        cmd = kName;
    } else if (key == "count") {
        cmd = kCount;
    } else if (key == "update") {
        cmd = kUpdate;
        payload = unescape(value);
    } else if (key == "end") {
        cmd = kEnd;
    } else if (key == "stop") {
        cmd = kStop;
    } else {
        fprintf(stderr, "unknown step %s\n", step.c_str());
        return false;
    }
    sendCommand(cmd, 0, payload);
    if (!readAck(result)) return true;
    if (cmd == kSsl && value == "4352" && result == 0) {
        fflush(stdout);
        if (!startTls()) {
            fprintf(stderr, "TLS handshake failed\n");
            return false;
        }
        printf("tls\n");
    }
    return true;
}

double monotonicSeconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int idleFlood(const char *host, const char *port, const std::string &countAndSeconds) {
    const int count = atoi(countAndSeconds.c_str());
    const std::string::size_type colon = countAndSeconds.find(':');
    const double seconds =
        colon == std::string::npos ? 0 : atof(countAndSeconds.c_str() + colon + 1);
    struct addrinfo hints = {}, *list = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (count <= 0 || seconds <= 0 || getaddrinfo(host, port, &hints, &list) != 0) return 2;
    std::vector<struct pollfd> conns(static_cast<size_t>(count), {-1, POLLIN | POLLRDHUP, 0});
    long opened = 0, closedByServer = 0;
    const double end = monotonicSeconds() + seconds;
    const int kOpenedAtOnce = 4;
    while (monotonicSeconds() < end) {
        int fresh = 0;
        for (struct pollfd &c : conns) {
            if (c.fd >= 0 || fresh == kOpenedAtOnce) continue;
            ++fresh;
            c.fd = socket(list->ai_family, list->ai_socktype | SOCK_NONBLOCK, list->ai_protocol);
            if (c.fd < 0) continue;
            if (connect(c.fd, list->ai_addr, list->ai_addrlen) == 0 || errno == EINPROGRESS) {
                ++opened;
            } else {
                close(c.fd);
                c.fd = -1;
            }
        }
        if (poll(conns.data(), conns.size(), 50) <= 0) continue;
        for (struct pollfd &c : conns) {
            char byte;
            if (c.fd < 0 || c.revents == 0 || recv(c.fd, &byte, 1, MSG_DONTWAIT) > 0) continue;
            close(c.fd);
            c.fd = -1;
            ++closedByServer;
        }
    }
    for (struct pollfd &c : conns)
        if (c.fd >= 0) close(c.fd);
    freeaddrinfo(list);
    printf("idle opened %ld closed %ld\n", opened, closedByServer);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s HOST PORT STEP...\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 4 && strncmp(argv[3], "idle=", 5) == 0)
        return idleFlood(argv[1], argv[2], argv[3] + 5);
    if (!connectTo(argv[1], argv[2])) {
        fprintf(stderr, "cannot connect to %s port %s\n", argv[1], argv[2]);
        return 1;
    }
    for (int i = 3; i < argc; ++i)
        if (!runStep(argv[i])) return 1;
    // After the last step, whatever the server still says.
    uint32_t result;
    if (!g_closed) {
        struct timeval wait = {5, 0};
        setsockopt(g_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        while (readAck(result)) {
        }
    }
    return 0;
}
