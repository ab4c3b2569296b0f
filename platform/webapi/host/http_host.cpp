#include "http_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "json_ext.h"
#include "kestdrcore/response.h"
#include "room/address_key.h"
#include "webapi/api_error.h"
#include "webapi/api_request.h"
#include "webapi/runner_process.h"

namespace KEST {

namespace {

const size_t kMaxSessions = 4096;
// A password check takes a fraction of a second; this only ends a stuck one.
const int kLoginTimeout = 60;
// The daemons' own limits lie above the table's (connection_table.h), which
// decides which connection gives way, and leave room for the connections
// that were told to close and are not closed yet: a newcomer is accepted at
// once rather than kept waiting in the listen queue or refused in place of
// one that may go.
const unsigned int kClosingRoom = 64;
// Newcomers refused for room that wait for their request, to be answered
// 503 rather than dropped unanswered; each has a short time to send it, and
// beyond their number the oldest silent one gives way to a newer one.
const size_t kRefusedWaiting = 32;
const time_t kRefusedSeconds = 3;

const char *const kProbePath = "/webapi/query.cgi";
const char *const kAuthPath = "/webapi/auth.cgi";
const char *const kEntryPath = "/webapi/entry.cgi";
// Files of the DR module that any client may fetch (the sync speed test).
const char kModulePrefix[] = "/webman/modules/kestdr/";

bool readFile(const std::string &path, std::string &out) {
    std::ifstream in(path);
    if (!in.is_open()) return false;
    out.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return true;
}

// The client's address; never empty, since a worker that has one serves a
// client of the host rather than a local caller.
std::string clientAddress(MHD_Connection *connection) {
    const char *const kUnknown = "unknown";
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) return kUnknown;
    char text[INET6_ADDRSTRLEN] = "";
    const struct sockaddr *sa = info->client_addr;
    if (sa->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, text,
                  sizeof(text));
    } else if (sa->sa_family == AF_INET6) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a))
            inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof(text));
        else
            inet_ntop(AF_INET6, &a, text, sizeof(text));
    }
    return text[0] != '\0' ? text : kUnknown;
}

// What a connection is counted under when callers share room: an IPv6
// address by its /64.
std::string addressKey(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const sockaddr *sa = info != nullptr ? info->client_addr : nullptr;
    const socklen_t length = sa == nullptr               ? 0
                             : sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                         : sizeof(sockaddr_in);
    const std::string key = room::AddressKey::FromSockaddr(sa, length).ToString();
    return key.empty() ? "unknown" : key;
}

int socketOf(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info != nullptr ? info->connect_fd : -1;
}

// A TLS handshake's reply leaves in pieces (the server hello, then the rest
// of its flight): each piece goes at once rather than wait for the caller's
// acknowledgement of the last, a round trip more on a long link.
void noDelay(MHD_Connection *connection) {
    const int on = 1;
    const int fd = socketOf(connection);
    if (fd >= 0) (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// Ends a connection: the daemon sees it end and closes it as a dropped one.
void shutDown(MHD_Connection *connection) {
    const int fd = socketOf(connection);
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

// The bytes the caller has taken (acknowledged) over the connection's life.
uint64_t bytesTaken(MHD_Connection *connection) {
    struct tcp_info info = {};
    socklen_t size = sizeof(info);
    const int fd = socketOf(connection);
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
    return info.tcpi_bytes_acked;
}

// Whether the caller has sent anything over the connection.
bool heardFrom(MHD_Connection *connection) {
    struct tcp_info info = {};
    socklen_t size = sizeof(info);
    const int fd = socketOf(connection);
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
    return info.tcpi_bytes_received > 0;
}

// The bytes sent to the connection that its caller has not taken yet.
uint64_t bytesUntaken(MHD_Connection *connection) {
    int queued = 0;
    const int fd = socketOf(connection);
    if (fd < 0 || ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<uint64_t>(queued);
}

MHD_Connection *connectionOf(ConnectionTable::Key key) {
    return static_cast<MHD_Connection *>(const_cast<void *>(key));
}

// The session id of "Authorization: Bearer <sid>", or "".
std::string sessionOf(MHD_Connection *connection) {
    const char *auth =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    const char prefix[] = "Bearer ";
    if (auth == nullptr || strncmp(auth, prefix, sizeof(prefix) - 1) != 0) return "";
    return auth + sizeof(prefix) - 1;
}

// A regular file directly inside `dir`, opened for reading; -1 otherwise.
int openServedFile(const std::string &dir, const std::string &name, uint64_t &size) {
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) return -1;
    int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return -1;
    int fd = openat(d, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    close(d);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd >= 0) size = static_cast<uint64_t>(st.st_size);
    return fd;
}

ThrottlePolicy throttlePolicy(const HostConfig &config) {
    ThrottlePolicy p;
    p.maxDelay = config.loginDelayMax;
    p.lockAfter = config.loginLockAfter;
    p.lockSeconds = config.loginLockout;
    return p;
}

// How long an accepted one-time code is remembered: longer than any code is
// valid (its step and the neighbouring ones).
const time_t kCodeMemory = 120;

// Clears a string and gives its memory back.
void wipe(std::string &secret) {
    if (!secret.empty()) sodium_memzero(&secret[0], secret.size());
    std::string().swap(secret);
}

ConnectionLimits connectionLimits(const HostConfig &config) {
    ConnectionLimits limits;
    limits.maxConnections = static_cast<size_t>(config.maxConnections);
    limits.requestSeconds = config.requestTimeout;
    limits.answerSeconds = config.answerTimeout;
    limits.trustedAnswerSeconds = config.trustedAnswerTimeout;
    limits.trustedRequestSeconds = config.trustedRequestTimeout;
    limits.minBodyRate = static_cast<uint64_t>(config.minBodyRate);
    limits.maxBody = static_cast<uint64_t>(config.maxBody);
    limits.bodyMemory = static_cast<uint64_t>(config.bodyMemory);
    return limits;
}

// Whether the head carries two Content-Length headers that differ: the
// length of its body is then unknown, and the request is refused at once.
bool lengthsDiffer(MHD_Connection *connection) {
    struct Seen {
        const char *first = nullptr;
        bool differ = false;
    } seen;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void *cls, MHD_ValueKind, const char *key, const char *value) {
            Seen &s = *static_cast<Seen *>(cls);
            if (key == nullptr || value == nullptr ||
                strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) != 0)
                return MHD_YES;
            if (s.first == nullptr)
                s.first = value;
            else if (strcmp(s.first, value) != 0)
                s.differ = true;
            return MHD_YES;
        },
        &seen);
    return seen.differ;
}

// The body length a request's head announces: its Content-Length, the
// longest taken when it comes in chunks, none otherwise; false when the
// length is not a number, two lengths differ, or a Transfer-Encoding other
// than a plain "chunked" comes, or comes with a length: a body whose end
// the host and a proxy before it may see apart is never read.
bool announcedLength(MHD_Connection *connection, uint64_t &length) {
    const char *text =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    length = 0;
    if (lengthsDiffer(connection)) return false;
    int encodings = 0;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void *cls, MHD_ValueKind, const char *key, const char *) {
            if (key != nullptr && strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0)
                ++*static_cast<int *>(cls);
            return MHD_YES;
        },
        &encodings);
    const char *encoding =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    if (encodings > 0) {
        if (text != nullptr || encodings > 1 || encoding == nullptr ||
            strcasecmp(encoding, "chunked") != 0)
            return false;
        length = ConnectionTable::kUnknownLength;
    }
    if (text == nullptr) return true;
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(text, &end, 10);
    if (end == text || *end != '\0' || text[0] == '-') return false;
    length = errno == ERANGE ? ConnectionTable::kUnknownLength : value;
    return true;
}

}  // namespace

struct HttpHost::Exchange {
    std::string body;
    bool answered = false;
    unsigned int status = MHD_HTTP_OK;
    KestDRCore::Response answer;
    MHD_Connection *connection = nullptr;
    std::unique_ptr<RunnerProcess> worker;
    time_t deadline = 0;
    std::string what;       // what the worker does, for log lines
    bool login = false;     // the worker checks a login of `account`
    bool admitted = false;  // the throttle counts this login as running
    std::string account;
    std::string otp;      // the one-time code given, until the check ends
    std::string remote;   // the client's address
    std::string share;    // the key its address shares room under
    uint64_t length = 0;  // of the body its head announces
    // What its worker runs, while it waits for a slot.
    std::vector<std::string> argv, environment;
    std::string input;
    uint64_t order = 0;      // of its arrival among the waiting
    bool suspended = false;  // its connection waits for the worker
    bool closing = false;    // its answer ends the connection
    int file = -1;           // a served file, answered in place of the envelope
    uint64_t fileSize = 0;

    Exchange() = default;
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;
    ~Exchange() {
        if (file >= 0) close(file);
        if (!otp.empty()) sodium_memzero(&otp[0], otp.size());
        if (!input.empty()) sodium_memzero(&input[0], input.size());
    }

    void Answer(const KestDRCore::Response &response, unsigned int httpStatus = MHD_HTTP_OK) {
        answer = response;
        status = httpStatus;
        answered = true;
    }
};

time_t MonotonicSeconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

HttpHost::HttpHost(const HostConfig &config, const std::string &runnerPath,
                   const std::string &accountToolPath, const std::string &accountsPath,
                   const std::string &sessionsPath)
    : config_(config),
      runnerPath_(runnerPath),
      accountToolPath_(accountToolPath),
      accounts_(accountsPath),
      sessions_(sessionsPath, config.sessionTimeout, kMaxSessions),
      connections_(connectionLimits(config)),
      notices_(std::chrono::seconds(config.noticeInterval),
               [](int level, const std::string &line) { syslog(level, "%s", line.c_str()); }),
      throttle_(LoginThrottle::LiftsPathOf(accountsPath), throttlePolicy(config)) {}

HttpHost::~HttpHost() {
    // Running workers are killed by their exchanges' destructors, which the
    // daemons run through onCompleted when they stop.
    if (http_ != nullptr) MHD_stop_daemon(http_);
    if (https_ != nullptr) MHD_stop_daemon(https_);
}

MHD_Daemon *HttpHost::startDaemon(int port, bool tls) {
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&HttpHost::onCompleted), this},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&HttpHost::onConnection), this},
        {MHD_OPTION_CONNECTION_TIMEOUT, 60, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT,
         static_cast<intptr_t>(config_.maxConnections + kClosingRoom + kRefusedWaiting), nullptr},
    };
    if (tls) {
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char *>(privateKey_.c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char *>(certificate_.c_str())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    unsigned int flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | (tls ? MHD_USE_TLS : 0);
    MHD_AccessHandlerCallback handler = &HttpHost::onRequest;
    // Both address families where the unit has IPv6, else IPv4 alone.
    MHD_Daemon *d =
        MHD_start_daemon(flags | MHD_USE_DUAL_STACK, static_cast<uint16_t>(port), nullptr, nullptr,
                         handler, this, MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (d == nullptr)
        d = MHD_start_daemon(flags, static_cast<uint16_t>(port), nullptr, nullptr, handler, this,
                             MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (d == nullptr)
        syslog(LOG_ERR, "%s:%d cannot serve %s on port %d", __FILE_NAME__, __LINE__,
               tls ? "https" : "http", port);
    return d;
}

bool HttpHost::Start() {
    if (!sessions_.ok()) return false;
    if (config_.httpsPort != 0) {
        if (!readFile(config_.certificate, certificate_) ||
            !readFile(config_.privateKey, privateKey_)) {
            syslog(LOG_ERR, "%s:%d cannot read the certificate [%s] or its key", __FILE_NAME__,
                   __LINE__, config_.certificate.c_str());
            return false;
        }
        https_ = startDaemon(config_.httpsPort, true);
        if (https_ == nullptr) return false;
    }
    if (config_.httpPort != 0) {
        http_ = startDaemon(config_.httpPort, false);
        if (http_ == nullptr) return false;
    }
    syslog(LOG_INFO, "%s:%d serving web APIs on http port %d, https port %d", __FILE_NAME__,
           __LINE__, config_.httpPort, config_.httpsPort);
    return true;
}

// Nothing a request holds may end the host: whatever escapes the steps is
// answered as a malformed request.
MHD_Result HttpHost::onRequest(void *cls, MHD_Connection *connection, const char *url,
                               const char *method, const char *, const char *upload,
                               size_t *uploadSize, void **context) {
    HttpHost *host = static_cast<HttpHost *>(cls);
    try {
        return host->handle(connection, url, method, upload, uploadSize, context);
    } catch (...) {
        *uploadSize = 0;
        syslog(LOG_ERR, "%s:%d a request failed and is answered as malformed", __FILE_NAME__,
               __LINE__);
    }
    auto *exchange = static_cast<Exchange *>(*context);
    if (exchange == nullptr) return MHD_NO;
    if (exchange->worker) return MHD_YES;  // suspended; its worker answers
    try {
        wipe(exchange->body);
        exchange->Answer(KestDRCore::Response::Error(WEBAPI_ERR_BAD_REQUEST));
        return host->reply(connection, *exchange);
    } catch (...) {
        return MHD_NO;  // closes the connection
    }
}

MHD_Result HttpHost::handle(MHD_Connection *connection, const char *url, const char *method,
                            const char *upload, size_t *uploadSize, void **context) {
    // A connection the table let go is closing: nothing more of it is read,
    // unless it was refused for room and waits for its 503.
    if (!connections_.Holds(connection)) return refuseForRoom(connection, context);
    auto *exchange = static_cast<Exchange *>(*context);
    if (exchange == nullptr) {
        // A caller asking far ahead of the answers it reads gives way.
        if (bytesUntaken(connection) > static_cast<uint64_t>(config_.answerBacklog)) {
            connections_.Closed(connection);
            note(Closing::kUntaken, connection);
            return MHD_NO;
        }
        exchange = new Exchange;
        exchange->connection = connection;
        *context = exchange;
        begin(connection, method, *exchange);
        if (!exchange->answered) {
            connections_.HeadArrived(connection, exchange->length);
            return MHD_YES;
        }
    }
    if (*uploadSize != 0) {
        if (!collect(upload, *uploadSize, *exchange)) return MHD_NO;
        *uploadSize = 0;
        if (!exchange->answered) return MHD_YES;
    }
    if (!exchange->answered && !exchange->worker) {
        connections_.Served(connection);
        route(connection, url, method, *exchange);
        // Secrets and parameters are not needed any more.
        wipe(exchange->body);
    }
    if (!exchange->answered) return MHD_YES;  // suspended while its worker runs
    connections_.Served(connection);          // answered before its body came
    const MHD_Result queued = reply(connection, *exchange);
    // From now on its caller must take the answer.
    if (queued == MHD_YES) connections_.Answering(connection, MonotonicSeconds());
    return queued;
}

MHD_Result HttpHost::refuseForRoom(MHD_Connection *connection, void **context) {
    auto refused = refused_.find(connection);
    if (refused == refused_.end() || *context != nullptr) return MHD_NO;
    refused->second.asked = true;
    auto *exchange = new Exchange;
    exchange->connection = connection;
    *context = exchange;
    exchange->closing = true;
    exchange->Answer(KestDRCore::Response::Error(WEBAPI_ERR_UNKNOWN), MHD_HTTP_SERVICE_UNAVAILABLE);
    return reply(connection, *exchange);
}

void HttpHost::begin(MHD_Connection *connection, const char *method, Exchange &exchange) {
    if (strcmp(method, "GET") != 0 && strcmp(method, "POST") != 0) {
        exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_BAD_REQUEST),
                        MHD_HTTP_METHOD_NOT_ALLOWED);
    } else if (!announcedLength(connection, exchange.length)) {
        exchange.closing = true;
        exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_BAD_REQUEST), MHD_HTTP_BAD_REQUEST);
    } else if (exchange.length != ConnectionTable::kUnknownLength &&
               exchange.length > static_cast<uint64_t>(config_.maxBody)) {
        // Refused before a byte of it is read: an answer given now ends the
        // connection without reading the body.
        exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_BAD_REQUEST),
                        MHD_HTTP_CONTENT_TOO_LARGE);
    }
}

bool HttpHost::collect(const char *data, size_t size, Exchange &exchange) {
    if (exchange.answered) return true;
    if (exchange.body.size() + size > static_cast<size_t>(config_.maxBody)) {
        wipe(exchange.body);
        exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_BAD_REQUEST),
                        MHD_HTTP_CONTENT_TOO_LARGE);
        return true;
    }
    exchange.body.append(data, size);
    // Bodies share a bounded memory: those that give way are closed, and so
    // is this one when no other may.
    const std::vector<ConnectionTable::Key> closing =
        connections_.BodyReceived(exchange.connection, size, exchange.body.capacity());
    letGo(closing, Closing::kRoom);
    return std::find(closing.begin(), closing.end(), exchange.connection) == closing.end();
}

void HttpHost::route(MHD_Connection *connection, const char *url, const char *method,
                     Exchange &exchange) {
    if (strcmp(url, kProbePath) == 0) {
        exchange.Answer(KestDRCore::Response::Success());
    } else if (strncmp(url, kModulePrefix, sizeof(kModulePrefix) - 1) == 0) {
        exchange.file =
            openServedFile(config_.moduleDir, url + sizeof(kModulePrefix) - 1, exchange.fileSize);
        if (exchange.file < 0)
            exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_BAD_REQUEST),
                            MHD_HTTP_NOT_FOUND);
        else
            exchange.Answer(KestDRCore::Response::Success());
    } else if (strcmp(url, kAuthPath) != 0 && strcmp(url, kEntryPath) != 0) {
        exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_BAD_REQUEST), MHD_HTTP_NOT_FOUND);
    } else if (strcmp(method, "POST") != 0) {
        exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_BAD_REQUEST),
                        MHD_HTTP_METHOD_NOT_ALLOWED);
    } else if (strcmp(url, kEntryPath) == 0) {
        call(connection, exchange);
    } else {
        Json::Value body;
        std::string what;
        if (!JsonExt::fromString(exchange.body, body) || !JsonExt::getString(body, "method", what))
            exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_BAD_REQUEST));
        else if (what == "login")
            login(connection, exchange);
        else if (what == "logout")
            logout(connection, exchange);
        else
            exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_NO_METHOD));
    }
}

MHD_Result HttpHost::reply(MHD_Connection *connection, Exchange &exchange) {
    if (exchange.file >= 0) {
        MHD_Response *response = MHD_create_response_from_fd(exchange.fileSize, exchange.file);
        if (response == nullptr) return MHD_NO;
        exchange.file = -1;  // the response owns it now
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/octet-stream");
        MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return queued;
    }
    std::string text = exchange.answer.toStr();
    MHD_Response *response =
        MHD_create_response_from_buffer(text.size(), &text[0], MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
    if (exchange.closing) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    } else {
        // How long the connection then waits for the caller's next request,
        // so that a peer calls again over it only while it stands.
        const std::string kept =
            "timeout=" + std::to_string(connections_.KeepAlive(connection, MonotonicSeconds()));
        MHD_add_response_header(response, "Keep-Alive", kept.c_str());
    }
    MHD_Result queued = MHD_queue_response(connection, exchange.status, response);
    MHD_destroy_response(response);
    return queued;
}

void HttpHost::onConnection(void *cls, MHD_Connection *connection, void **,
                            MHD_ConnectionNotificationCode code) {
    HttpHost *host = static_cast<HttpHost *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        noDelay(connection);
        const time_t now = MonotonicSeconds();
        std::vector<ConnectionTable::Key> closing =
            host->connections_.Opened(connection, addressKey(connection), now);
        auto self = std::find(closing.begin(), closing.end(), connection);
        // A newcomer refused for room is answered 503 when its request
        // comes, while few wait so.
        if (self != closing.end() && host->keepRefused(connection, now)) {
            closing.erase(self);
            host->note(Closing::kRoom, connection);
        }
        host->letGo(closing, Closing::kRoom);
    } else {
        host->connections_.Closed(connection);
        host->refused_.erase(connection);
    }
}

bool HttpHost::keepRefused(MHD_Connection *connection, time_t now) {
    if (refused_.size() >= kRefusedWaiting) {
        auto oldest = refused_.end();
        for (auto it = refused_.begin(); it != refused_.end(); ++it)
            if (!it->second.asked &&
                (oldest == refused_.end() || it->second.since < oldest->second.since))
                oldest = it;
        if (oldest == refused_.end()) return false;
        MHD_Connection *silent = connectionOf(oldest->first);
        refused_.erase(oldest);
        shutDown(silent);
        note(Closing::kRoom, silent);
    }
    refused_[connection] = Refused{now, false};
    return true;
}

void HttpHost::letGo(const std::vector<ConnectionTable::Key> &connections, Closing why) {
    for (ConnectionTable::Key key : connections) {
        MHD_Connection *connection = connectionOf(key);
        shutDown(connection);
        note(why, connection);
        // A call that waited for a worker never runs.
        auto waiting = std::find_if(waiting_.begin(), waiting_.end(),
                                    [&](const Exchange *e) { return e->connection == connection; });
        if (waiting != waiting_.end()) dropWaiting(**waiting);
    }
}

void HttpHost::note(Closing why, MHD_Connection *connection) {
    const std::string from = clientAddress(connection);
    switch (why) {
        case Closing::kRoom:
            noteLine("closed-room", LOG_NOTICE, __LINE__,
                     "connection from [" + from + "] closed to keep room",
                     "connections closed to keep room");
            break;
        case Closing::kLate:
            noteLine("closed-late", LOG_NOTICE, __LINE__,
                     "connection from [" + from + "] closed at its deadline",
                     "connections closed at their deadline");
            break;
        case Closing::kUntaken:
            noteLine("closed-untaken", LOG_NOTICE, __LINE__,
                     "connection from [" + from + "] closed: its answers were not taken",
                     "connections closed for answers not taken");
            break;
        case Closing::kKeptAlive:
            // A peer keeps its connection between calls; one it did not
            // come back to ends as any kept-alive connection does, untold.
            break;
    }
}

void HttpHost::noteLine(const char *kind, int level, int line, const std::string &text,
                        const char *summary) {
    notices_.Note(kind, level, std::string(__FILE_NAME__) + ":" + std::to_string(line) + " " + text,
                  std::string(summary) + " (web API host)");
}

void HttpHost::closeLate(time_t now) {
    // Once a second: how much of each waiting answer its caller took, and
    // which new connections' callers began to speak.
    if (now != answersChecked_) {
        answersChecked_ = now;
        for (ConnectionTable::Key key : connections_.AnswersWaiting())
            connections_.AnswerTaken(key, bytesTaken(connectionOf(key)), now);
        for (ConnectionTable::Key key : connections_.HeadsWaiting())
            if (heardFrom(connectionOf(key))) connections_.HeardFrom(key);
    }
    std::vector<ConnectionTable::Key> idle;
    letGo(connections_.TakeLate(now, &idle), Closing::kLate);
    letGo(idle, Closing::kKeptAlive);
    for (auto it = refused_.begin(); it != refused_.end();) {
        // A silent one has a short time to ask; an answered one closes soon.
        const time_t allowed = it->second.asked ? config_.requestTimeout : kRefusedSeconds;
        if (now - it->second.since < allowed) {
            ++it;
            continue;
        }
        MHD_Connection *connection = connectionOf(it->first);
        it = refused_.erase(it);
        shutDown(connection);
        note(Closing::kLate, connection);
    }
}

void HttpHost::onCompleted(void *cls, MHD_Connection *connection, void **context,
                           MHD_RequestTerminationCode) {
    HttpHost *host = static_cast<HttpHost *>(cls);
    host->connections_.Answered(connection, MonotonicSeconds());
    auto *exchange = static_cast<Exchange *>(*context);
    if (exchange == nullptr) return;
    if (exchange->worker && exchange->login) --host->loginsRunning_;
    host->settleLogin(*exchange, -1);
    host->working_.remove(exchange);
    host->waiting_.remove(exchange);
    delete exchange;
    *context = nullptr;
}

// The password check is slow by design: it runs in the account tool, so the
// host goes on serving meanwhile. Password and code travel on its input.
// Whether the connection came to the HTTPS port.
bool HttpHost::overTls(MHD_Connection *connection) const {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_DAEMON);
    return info != nullptr && info->daemon != nullptr && info->daemon == https_;
}

void HttpHost::login(MHD_Connection *connection, Exchange &exchange) {
    // A password or one-time code that came in clear is not checked, and no
    // session goes back in clear.
    if (!overTls(connection)) {
        noteLine("login-clear", LOG_NOTICE, __LINE__,
                 "login from [" + clientAddress(connection) + "] over plain http refused",
                 "logins over plain http refused");
        exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_NO_PERMISSION));
        return;
    }
    Json::Value body;
    std::string account, password, otp;
    JsonExt::fromString(exchange.body, body);
    if (!JsonExt::getString(body, "account", account) ||
        !JsonExt::getString(body, "password", password) ||
        (body.isMember("otpcode") && !JsonExt::getString(body, "otpcode", otp))) {
        exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_BAD_REQUEST));
        return;
    }
    if (!AccountStore::IsAccountName(account) || password.find('\n') != std::string::npos ||
        otp.find('\n') != std::string::npos) {
        exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_LOGIN_FAILED));
        return;
    }
    exchange.remote = clientAddress(connection);
    exchange.share = addressKey(connection);
    if (!throttle_.Admit(account, exchange.share, time(nullptr))) {
        // Refused without a check, as a wrong password is.
        noteLine("login-throttled", LOG_NOTICE, __LINE__,
                 "login of account [" + account + "] from [" + exchange.remote + "] throttled",
                 "logins throttled");
        wipe(password);
        wipe(otp);
        exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_LOGIN_FAILED));
        return;
    }
    std::string input = password + "\n" + otp + "\n";
    wipe(password);
    exchange.login = true;
    exchange.admitted = true;
    exchange.account = account;
    exchange.otp = otp;
    wipe(otp);
    exchange.what = "login of account [" + account + "]";
    startWorker(connection, exchange, {accountToolPath_, "verify", account}, input);
    wipe(input);
    if (exchange.answered) settleLogin(exchange, -1);
}

void HttpHost::settleLogin(Exchange &exchange, int code) {
    if (!exchange.admitted) return;
    exchange.admitted = false;
    time_t now = time(nullptr);
    throttle_.Done(exchange.account, exchange.share,
                   code == 0  ? LoginThrottle::Outcome::Succeeded
                   : code > 0 ? LoginThrottle::Outcome::Failed
                              : LoginThrottle::Outcome::Unanswered,
                   now);
    if (code == 0) connections_.Trust(exchange.share, MonotonicSeconds());
    if (code > 0) {
        noteLine("login-refused", LOG_NOTICE, __LINE__,
                 "login of account [" + exchange.account + "] refused (" + std::to_string(code) +
                     ") from [" + exchange.remote + "]",
                 "logins refused");
    }
}

bool HttpHost::codeUsedBefore(const std::string &account, const std::string &code, time_t now) {
    for (auto a = usedCodes_.begin(); a != usedCodes_.end();) {
        for (auto c = a->second.begin(); c != a->second.end();)
            c = now - c->second >= kCodeMemory ? a->second.erase(c) : std::next(c);
        a = a->second.empty() ? usedCodes_.erase(a) : std::next(a);
    }
    std::map<std::string, time_t> &codes = usedCodes_[account];
    if (codes.count(code) != 0) return true;
    codes[code] = now;
    return false;
}

KestDRCore::Response HttpHost::loginAnswer(Exchange &exchange, const std::string &output) {
    int code = -1, admin = 0;
    if (sscanf(output.c_str(), "%d %d", &code, &admin) != 2 || code < 0)
        return KestDRCore::Response();  // no answer: the caller logs it
    if (code == 0 && !exchange.otp.empty() &&
        codeUsedBefore(exchange.account, exchange.otp, MonotonicSeconds()))
        code = WEBAPI_ERR_LOGIN_OTP_WRONG;  // a replayed code
    if (code != 0) return KestDRCore::Response::Error(code);
    Json::Value data;
    std::string sid = sessions_.Create(exchange.account, exchange.remote, time(nullptr));
    if (sid.empty()) return KestDRCore::Response::Error(WEBAPI_ERR_UNKNOWN);
    data["sid"] = sid;
    wipe(sid);
    return KestDRCore::Response::Success(data);
}

void HttpHost::logout(MHD_Connection *connection, Exchange &exchange) {
    if (refusedInClear(connection, "logout", exchange)) return;
    bool removed = sessions_.Remove(sessionOf(connection));
    exchange.Answer(removed ? KestDRCore::Response::Success()
                            : KestDRCore::Response::Error(WEBAPI_ERR_NO_PERMISSION));
}

namespace {

// The runner takes the names as words of its command line, which end at a
// NUL: a name holding one would run another API or method than the one asked.
// No name holds a control character either, so that the host's log lines
// show a caller's names as they are, one line each.
bool isName(const std::string &name) {
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

}  // namespace

// A session that came in clear is not honoured, as a login is not: the
// request is refused before the session is even looked up.
bool HttpHost::refusedInClear(MHD_Connection *connection, const char *what, Exchange &exchange) {
    if (overTls(connection)) return false;
    if (!sessionOf(connection).empty())
        syslog(LOG_NOTICE, "%s:%d %s with a session from [%s] over plain http refused",
               __FILE_NAME__, __LINE__, what, clientAddress(connection).c_str());
    exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_NO_PERMISSION));
    return true;
}

void HttpHost::call(MHD_Connection *connection, Exchange &exchange) {
    if (refusedInClear(connection, "call", exchange)) return;
    const std::string sid = sessionOf(connection);
    Session session;
    bool admin = false;
    if (!sessions_.Find(sid, time(nullptr), session) || !accounts_.Lookup(session.account, admin) ||
        !admin) {
        exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_NO_PERMISSION));
        return;
    }
    connections_.Trust(addressKey(connection), MonotonicSeconds());
    Json::Value body, params;
    std::string api, method;
    int version = 0;
    bool ok = JsonExt::fromString(exchange.body, body) && JsonExt::getString(body, "api", api) &&
              JsonExt::getInt(body, "version", version) &&
              JsonExt::getString(body, "method", method) && isName(api) && isName(method);
    if (ok && body.isMember("params") && !body["params"].isNull())
        ok = JsonExt::getObject(body, "params", params);
    if (!ok) {
        exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_BAD_REQUEST));
        return;
    }
    exchange.what = "[" + api + "] [" + method + "] version " + std::to_string(version);
    exchange.remote = clientAddress(connection);
    exchange.share = addressKey(connection);
    // The method learns which session its caller holds by the key the store
    // keeps it under, never by its id.
    startWorker(connection, exchange,
                {runnerPath_, "--api", api, "--version", std::to_string(version), "--method",
                 method, "--user", session.account, "--params", "-"},
                params.isNull() ? "{}" : JsonExt::toString(params),
                {std::string(APIRequest::kCallerSessionKeyVariable) + "=" + SessionDB::KeyOf(sid)});
}

void HttpHost::startWorker(MHD_Connection *connection, Exchange &exchange,
                           const std::vector<std::string> &argv, const std::string &input,
                           std::vector<std::string> environment) {
    // A login waits only while its address has no other login waiting, so
    // that the logins of many addresses share the slots; what the waiting
    // hold for their workers fits in the room for bodies.
    uint64_t held = input.size();
    bool mayWait = true;
    for (const Exchange *e : waiting_) {
        held += e->input.size();
        if (exchange.login && e->login && e->share == exchange.share) mayWait = false;
    }
    if (!mayWait || held > static_cast<uint64_t>(config_.bodyMemory)) {
        noteLine("busy", LOG_ERR, __LINE__,
                 exchange.what + " from [" + exchange.remote + "] refused: no room to wait",
                 "calls or logins refused with no room to wait");
        exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_UNKNOWN));
        return;
    }
    environment.push_back("REMOTE_ADDR=" + clientAddress(connection));
    exchange.argv = argv;
    exchange.input = input;
    exchange.environment = std::move(environment);
    exchange.order = ++arrivals_;
    exchange.deadline =
        MonotonicSeconds() + (exchange.login ? kLoginTimeout : config_.workerTimeout);
    waiting_.push_back(&exchange);
    startWaiting();
    if (exchange.answered) return;
    // While it waits it gives way as an unfinished request does.
    if (exchange.worker == nullptr) connections_.Queued(connection);
    exchange.suspended = true;
    MHD_suspend_connection(connection);
}

void HttpHost::startWaiting() {
    const time_t now = time(nullptr);
    for (;;) {
        auto claim = [&](const Exchange *e) {
            return SlotClaim{e->share, e->login, e->login && throttle_.HasFailed(e->share, now),
                             e->order};
        };
        std::vector<SlotClaim> running, waiting;
        for (const Exchange *e : working_) running.push_back(claim(e));
        for (const Exchange *e : waiting_) waiting.push_back(claim(e));
        const int index = NextToStart(running, waiting, config_.maxLogins, config_.maxWorkers);
        if (index < 0) return;
        Exchange *next = *std::next(waiting_.begin(), index);
        waiting_.remove(next);
        if (!launch(*next)) endWaiting(*next);
    }
}

void HttpHost::dropWaiting(Exchange &exchange) {
    waiting_.remove(&exchange);
    wipe(exchange.input);
    settleLogin(exchange, -1);
    // Resumed without an answer: the table no longer holds it, so the
    // daemon closes it.
    if (exchange.suspended) MHD_resume_connection(exchange.connection);
    exchange.suspended = false;
}

void HttpHost::dropHungUp() {
    // One look at all their sockets.
    std::vector<Exchange *> waiting(waiting_.begin(), waiting_.end());
    std::vector<struct pollfd> sockets;
    for (const Exchange *e : waiting) sockets.push_back({socketOf(e->connection), POLLRDHUP, 0});
    if (sockets.empty() || poll(sockets.data(), sockets.size(), 0) <= 0) return;
    for (size_t i = 0; i < waiting.size(); ++i) {
        if ((sockets[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
        Exchange *e = waiting[i];
        connections_.Closed(e->connection);
        noteLine("gone", LOG_NOTICE, __LINE__,
                 e->what + " from [" + e->remote + "] dropped: its caller has gone",
                 "waiting calls dropped as their callers had gone");
        dropWaiting(*e);
    }
}

bool HttpHost::launch(Exchange &exchange) {
    exchange.worker.reset(new RunnerProcess);
    const bool started =
        exchange.worker->Start(exchange.argv, exchange.input, exchange.environment);
    wipe(exchange.input);
    if (!started) {
        syslog(LOG_ERR, "%s:%d cannot start a worker for %s", __FILE_NAME__, __LINE__,
               exchange.what.c_str());
        exchange.worker.reset();
        return false;
    }
    exchange.deadline =
        MonotonicSeconds() + (exchange.login ? kLoginTimeout : config_.workerTimeout);
    connections_.Served(exchange.connection);  // running: it no longer gives way
    working_.push_back(&exchange);
    if (exchange.login) ++loginsRunning_;
    return true;
}

void HttpHost::endWaiting(Exchange &exchange) {
    wipe(exchange.input);
    exchange.Answer(KestDRCore::Response::Error(WEBAPI_ERR_UNKNOWN));
    settleLogin(exchange, -1);
    if (exchange.suspended) MHD_resume_connection(exchange.connection);
    exchange.suspended = false;
}

void HttpHost::expireWaiting(time_t now) {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        Exchange *e = *it;
        if (now < e->deadline) {
            ++it;
            continue;
        }
        it = waiting_.erase(it);
        noteLine("waited", LOG_ERR, __LINE__,
                 e->what + " from [" + e->remote + "] waited too long for a worker",
                 "calls that waited too long for a worker");
        endWaiting(*e);
    }
}

void HttpHost::finishWorkers(bool stopping) {
    time_t now = MonotonicSeconds();
    for (auto it = working_.begin(); it != working_.end();) {
        Exchange *e = *it;
        RunnerProcess &w = *e->worker;
        w.ReadAvailable();
        struct pollfd p = {w.PidFd(), POLLIN, 0};
        bool ended = poll(&p, 1, 0) > 0;
        bool late = stopping || now >= e->deadline;
        if (!ended && !late) {
            ++it;
            continue;
        }
        if (!ended && !stopping) {
            syslog(LOG_ERR, "%s:%d %s ran too long and was killed", __FILE_NAME__, __LINE__,
                   e->what.c_str());
        }
        if (!ended) w.Kill();
        int status = w.Finish();
        KestDRCore::Response answer;
        try {
            if (ended && !w.OutputTruncated()) {
                if (e->login)
                    answer = loginAnswer(*e, w.Output());
                else
                    answer.setResp(w.Output());
            }
        } catch (...) {
            answer = KestDRCore::Response();
        }
        if (!answer.isValid()) {
            syslog(LOG_ERR, "%s:%d worker of %s gave no answer (status %d)", __FILE_NAME__,
                   __LINE__, e->what.c_str(), status);
            answer = KestDRCore::Response::Error(WEBAPI_ERR_UNKNOWN);
        }
        if (e->login) {
            --loginsRunning_;
            int code = answer.isSuccess() ? 0 : answer.getErrCode();
            // Only a refusal counts as a failure; a check that gave no
            // answer only ends.
            bool refusal = code == WEBAPI_ERR_LOGIN_FAILED ||
                           code == WEBAPI_ERR_LOGIN_OTP_REQUIRED ||
                           code == WEBAPI_ERR_LOGIN_OTP_WRONG;
            settleLogin(*e, code == 0 || refusal ? code : -1);
        }
        e->Answer(answer);
        e->worker.reset();
        it = working_.erase(it);
        e->suspended = false;
        MHD_resume_connection(e->connection);
    }
    if (stopping) {
        while (!waiting_.empty()) {
            Exchange *e = waiting_.front();
            waiting_.pop_front();
            endWaiting(*e);
        }
    } else {
        startWaiting();
    }
}

void HttpHost::Run(int stopFd) {
    for (;;) {
        std::vector<struct pollfd> fds;
        fds.push_back({stopFd, POLLIN, 0});
        for (MHD_Daemon *d : {http_, https_}) {
            if (d == nullptr) continue;
            const MHD_DaemonInfo *info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_EPOLL_FD);
            if (info != nullptr) fds.push_back({info->epoll_fd, POLLIN, 0});
        }
        time_t now = MonotonicSeconds();
        long long timeout = 1000;
        for (Exchange *e : working_) {
            if (!e->worker->OutputEnded()) fds.push_back({e->worker->OutputFd(), POLLIN, 0});
            fds.push_back({e->worker->PidFd(), POLLIN, 0});
            timeout = std::min<long long>(timeout, (e->deadline - now) * 1000);
        }
        for (MHD_Daemon *d : {http_, https_}) {
            MHD_UNSIGNED_LONG_LONG t;
            if (d != nullptr && MHD_get_timeout(d, &t) == MHD_YES)
                timeout = std::min<long long>(timeout, static_cast<long long>(t));
        }
        if (poll(fds.data(), fds.size(), static_cast<int>(std::max(0LL, timeout))) < 0 &&
            errno != EINTR)
            break;
        if (fds[0].revents != 0) break;
        dropHungUp();
        finishWorkers(false);
        now = MonotonicSeconds();
        expireWaiting(now);
        closeLate(now);
        notices_.Flush();
        for (MHD_Daemon *d : {http_, https_})
            if (d != nullptr) MHD_run(d);
    }
    // Suspended connections must be resumed before the daemons stop.
    finishWorkers(true);
    for (MHD_Daemon *d : {http_, https_})
        if (d != nullptr) MHD_run(d);
    notices_.FlushAll();
    syslog(LOG_INFO, "%s:%d web API host stops", __FILE_NAME__, __LINE__);
}

}  // namespace KEST
