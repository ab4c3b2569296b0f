#include "peer_connection_pool.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>

namespace KEST {

namespace {

PeerConnectionPool *gPool = nullptr;

// The descriptors open in this process.
std::set<int> openDescriptors() {
    std::set<int> open;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return open;
    while (struct dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.') open.insert(atoi(entry->d_name));
    }
    open.erase(dirfd(dir));
    closedir(dir);
    return open;
}

// The descriptors libcurl keeps with a handle beside its connections (a
// pair of sockets that wakes its transfers) close on exec as well, so that
// no program this process starts holds them.
void closeOnExecSince(const std::set<int> &before) {
    for (int fd : openDescriptors()) {
        if (before.count(fd) != 0) continue;
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

bool isHttps(const PeerEndpoint &endpoint) { return endpoint.scheme == "https"; }

int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ino_t inodeOf(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

}  // namespace

PeerConnectionPool &PeerConnectionPool::OfProcess() {
    if (gPool == nullptr) {
        // Never destroyed: ending a connection at exit, or in a child that
        // exits, is the kernel's business, never a TLS farewell from the
        // wrong process.
        gPool = new PeerConnectionPool;
        pthread_atfork(nullptr, nullptr, [] { gPool->forgetInherited(); });
    }
    return *gPool;
}

PeerConnectionPool::PeerConnectionPool() : owner_(getpid()) {}

void PeerConnectionPool::forgetInherited() {
    // Only what is still the socket recorded: a number libcurl gave back
    // may name another file since.
    for (const auto &socket : sockets_)
        if (inodeOf(socket.first) == socket.second) close(socket.first);
    sockets_.clear();
    // The handles are the parent's: never cleaned up here.
    for (std::unique_ptr<PeerConnection> &c : kept_) (void)c->handle.release();
    kept_.clear();
    owner_ = getpid();
}

void PeerConnectionPool::drop(PeerConnection *c) {
    auto it = std::find_if(kept_.begin(), kept_.end(),
                           [c](const std::unique_ptr<PeerConnection> &k) { return k.get() == c; });
    if (it != kept_.end()) kept_.erase(it);
}

PeerConnection *PeerConnectionPool::Get(const PeerEndpoint &endpoint, const std::string &pin) {
    if (getpid() != owner_) forgetInherited();
    auto it = std::find_if(
        kept_.begin(), kept_.end(),
        [&endpoint](const std::unique_ptr<PeerConnection> &k) { return k->endpoint == endpoint; });
    PeerConnection *c = it != kept_.end() ? it->get() : nullptr;
    // Its connection's peer presented another key: the request goes over a
    // new connection, checked at its handshake.
    if (c != nullptr && isHttps(endpoint) && !pin.empty() && !c->peerKey.empty() &&
        c->peerKey != pin) {
        drop(c);
        c = nullptr;
    }
    if (c == nullptr) {
        if (kept_.size() >= kMaxKept) {
            drop(std::min_element(kept_.begin(), kept_.end(),
                                  [](const std::unique_ptr<PeerConnection> &a,
                                     const std::unique_ptr<PeerConnection> &b) {
                                      return a->lastUse < b->lastUse;
                                  })
                     ->get());
        }
        std::unique_ptr<PeerConnection> made(new PeerConnection);
        made->endpoint = endpoint;
        made->handle.reset(curl_easy_init());
        if (!made->handle) return nullptr;
        c = made.get();
        kept_.push_back(std::move(made));
    }
    c->lastUse = ++uses_;
    c->pin = pin;
    if (!setConnectionOptions(*c)) {
        drop(c);
        return nullptr;
    }
    return c;
}

bool PeerConnectionPool::setConnectionOptions(PeerConnection &c) {
    CURL *h = c.handle.get();
    // Options of an earlier request never carry over to this one.
    curl_easy_reset(h);
    bool ok = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &openSocket) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &closeSocket) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAXAGE_CONN,
                               c.keptIdleSeconds >= 0 ? c.keptIdleSeconds : kKeptIdleSeconds) ==
                  CURLE_OK &&
              // A new connection resolves the name anew, as it always did.
              curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L) == CURLE_OK;
    if (ok && isHttps(c.endpoint)) {
        // Every new connection makes a full handshake, which the key check
        // needs.
        ok = curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L) == CURLE_OK && c.check.Install(h);
    }
    return ok;
}

bool PeerConnectionPool::ShouldProve(const PeerConnection &c) {
    if (c.answeredAt < 0) return false;
    // Whole seconds, as libcurl counts them for the connection's age.
    const int64_t idle = (steadyMilliseconds() - c.answeredAt) / 1000;
    const long kept = c.keptIdleSeconds >= 0 ? c.keptIdleSeconds : kKeptIdleSeconds;
    return idle > kKeptIdleSeconds && idle <= kept;
}

CURLcode PeerConnectionPool::Perform(PeerConnection &c) {
    c.check.Require(c.pin);
    std::set<int> before;
    if (!c.descriptorsSettled) before = openDescriptors();
    const CURLcode result = curl_easy_perform(c.handle.get());
    if (!c.descriptorsSettled) closeOnExecSince(before);
    c.descriptorsSettled = true;
    return result;
}

std::string PeerConnectionPool::Finish(PeerConnection *c, CURLcode result) {
    if (result != CURLE_OK) {
        drop(c);
        return std::string();
    }
    std::string key;
    if (isHttps(c->endpoint)) {
        long made = 0;
        if (curl_easy_getinfo(c->handle.get(), CURLINFO_NUM_CONNECTS, &made) != CURLE_OK) made = -1;
        // A connection made by this transfer is the one it used; the one it
        // kept otherwise.
        if (made != 0) c->peerKey = made > 0 ? c->check.Presented() : std::string();
        key = c->peerKey;
        // A connection whose key is not known is not kept.
        if (key.empty()) {
            drop(c);
            return key;
        }
    }
    struct curl_header *kept = nullptr;
    c->keptIdleSeconds = KeptIdleSecondsFor(
        curl_easy_header(c->handle.get(), "Keep-Alive", 0, CURLH_HEADER, -1, &kept) == CURLHE_OK
            ? kept->value
            : nullptr);
    c->answeredAt = steadyMilliseconds();
    // The request's buffers and callbacks go with it; the connection stays.
    curl_easy_reset(c->handle.get());
    return key;
}

long PeerConnectionPool::KeptIdleSecondsFor(const char *header) {
    // "timeout=N" among the header's comma-separated parameters.
    long timeout = -1;
    for (const char *p = header; p != nullptr && *p != '\0'; p = strchr(p, ',')) {
        while (*p == ',' || *p == ' ' || *p == '\t') ++p;
        if (strncasecmp(p, "timeout=", 8) != 0) continue;
        char *end = nullptr;
        errno = 0;
        const long n = strtol(p + 8, &end, 10);
        if (errno == 0 && end != p + 8 && (*end == '\0' || *end == ',' || *end == ' ')) timeout = n;
        break;
    }
    if (timeout < 0) return kKeptIdleSeconds;
    return std::max(0L, std::min(timeout, kMostKeptIdleSeconds) - kLinkMarginSeconds);
}

curl_socket_t PeerConnectionPool::openSocket(void *pool, curlsocktype purpose,
                                             struct curl_sockaddr *address) {
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    const int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd >= 0) static_cast<PeerConnectionPool *>(pool)->sockets_[fd] = inodeOf(fd);
    return fd >= 0 ? fd : CURL_SOCKET_BAD;
}

int PeerConnectionPool::closeSocket(void *pool, curl_socket_t socket) {
    static_cast<PeerConnectionPool *>(pool)->sockets_.erase(socket);
    return close(socket);
}

}  // namespace KEST
