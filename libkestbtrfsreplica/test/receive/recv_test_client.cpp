// A sender for tests of the receive server, written from the protocol's
// description alone: it shares no code with the engine. It runs the steps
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
//   stream-resume=SNAPSHOT            "/sbin/btrfs send -e -k COUNT SNAPSHOT" as
//                                     blocks, COUNT being the last CMD_COUNT answer
//   block=SEQ:TEXT                    one block with that number, no answer
//   raw=CMD:SEQ:LEN                   a bare header, then LEN zero bytes
//   read                              read one answer
//   hold=MS                           wait before the next step
//   wait=PATH                         print "waiting", then wait until PATH exists
//   drop                              leave at once, as a sender that died would
//   timeout=SECONDS                   how long a read waits for an answer
// In update=TEXT, "\n" stands for a line feed. Exit status 0 unless a step
// could not be carried out locally (a file, the connection, TLS set-up).
#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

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
    unsigned char header[12];
    uint32_t words[3] = {htonl(cmd), htonl(seq), htonl(static_cast<uint32_t>(payload.size()))};
    memcpy(header, words, sizeof(header));
    return writeAll(header, sizeof(header)) && writeAll(payload.data(), payload.size());
}

// Reads one acknowledgement and prints it; false when the server closed.
bool readAck(uint32_t &result) {
    uint32_t words[3];
    bool timedOut = false;
    if (g_closed) return false;
    if (!readAll(words, sizeof(words), timedOut)) {
        printf(timedOut ? "silent\n" : "closed\n");
        g_closed = true;
        return false;
    }
    result = ntohl(words[2]);
    if (ntohl(words[0]) == kCount) g_lastCount = ntohl(words[1]);
    printf("ack %u %u %u\n", ntohl(words[0]), ntohl(words[1]), result);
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

// Waits until path exists, for at most ten minutes.
bool waitFor(const std::string &path) {
    printf("waiting\n");
    for (int i = 0; i < 600 * 50; ++i) {
        if (access(path.c_str(), F_OK) == 0) return true;
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    fprintf(stderr, "%s never appeared\n", path.c_str());
    return false;
}

// Sends a file as numbered blocks; stops after limit bytes and then leaves
// the connection at once. A failed block is followed by reading the
// server's answer, as a real sender does.
bool sendStream(FILE *in, long long limit) {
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
    if (limit >= 0) {
        leave();
        printf("cut %lld\n", sent);
    }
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
    if (key == "stream" || key == "stream-cut") {
        std::string::size_type colon = key == "stream" ? std::string::npos : value.rfind(':');
        FILE *in = fopen(value.substr(0, colon).c_str(), "rb");
        if (in == nullptr) return false;
        bool ok =
            sendStream(in, colon == std::string::npos ? -1 : atoll(value.c_str() + colon + 1));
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
        uint32_t words[3] = {htonl(cmd), htonl(seq), htonl(len)};
        writeAll(words, sizeof(words));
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

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s HOST PORT STEP...\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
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
