// The receive server's session on port 5566, fed any bytes as one peer's
// connection: the command gate, the framing (header, lengths, sequence
// numbers), tokens, snapshot names, the version and TLS choices, stream
// blocks and the metadata text. The session runs in this process against a
// stand-in "btrfs receive" child, in the private tree of private_tree.h; the
// token's receive directory lies on its scratch volume. One token is valid at the start of every
// input: "0f0e0d0c-0b0a-4909-8807-060504030201" (in the seeds and the dictionary).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fuzz_support.h"
#include "kestbtrfsreplica/btrfs_replica_def.h"
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/snap_receive.h"
#include "kestbtrfsreplica/utils.h"
#include "kestcore/hash.h"
#include "private_tree.h"
#include "receive/snap_receive_internal.h"
#include "transport/replica_codec.h"

using namespace KestBtrfsReplica;
using TidewellFuzz::mustSucceed;

namespace {

const char kToken[] = "0f0e0d0c-0b0a-4909-8807-060504030201";

std::string gVolume;
int gListener = -1;
sockaddr_in gAddress{};

void prepareUnit() {
    gVolume = TidewellFuzz::enterPrivateTree();
    mkdir("/usr/kest", 0755);
    mkdir("/usr/kest/etc", 0755);
    mkdir("/usr/kest/etc/kestdr", 0755);
    const char nodeInfo[] = "node_id=\"fuzz-node\"\n";
    TidewellFuzz::writeFileOrDie("/usr/kest/etc/kestdr/node.info", nodeInfo, sizeof(nodeInfo) - 1);
    mustSucceed(mkdir((gVolume + "/share").c_str(), 0755) == 0, "mkdir share");
}

void listen() {
    gListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    gAddress.sin_family = AF_INET;
    gAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(gAddress);
    mustSucceed(
        gListener >= 0 &&
            bind(gListener, reinterpret_cast<sockaddr *>(&gAddress), sizeof(gAddress)) == 0 &&
            getsockname(gListener, reinterpret_cast<sockaddr *>(&gAddress), &length) == 0 &&
            ::listen(gListener, 4) == 0,
        "listen on loopback");
}

// The token as a sender would find it: issued just now, unlocked, for the
// share's directory on the scratch volume.
void issueToken() {
    Json::Value entry(Json::objectValue);
    entry["time"] = Json::Int64(time(nullptr));
    entry["lock"] = "no";
    entry["recv_path"] = gVolume + "/share";
    entry["recv_vol_path"] = gVolume;
    mustSucceed(RecvToken::setRecvTokenAttr(kToken, entry), "issue the token");
}

// The metadata text of every CMD_UPDATE in the input, read as the session's
// handler reads it once a share is found.
void readMetadata(const uint8_t *data, size_t size) {
    size_t at = 0;
    while (size - at >= SNAP_REPLICA_HEADER_SIZE) {
        const ReplicaCmdHeader header = ReplicaCodec::decodeHeader(data + at);
        at += SNAP_REPLICA_HEADER_SIZE;
        if (header.len > SNAP_REPLICA_MAX_PAYLOAD || header.len > size - at) return;
        if (header.cmd == CMD_UPDATE) {
            std::string text(reinterpret_cast<const char *>(data + at), header.len);
            WLIBSZHASH *hash = WLIBCSzHashAlloc(1024);
            Utils::fillShareSnapMeta(text.c_str(), &hash);
            WLIBCSzHashFree(hash);
        }
        at += header.len;
    }
}

// The session's handlers are installed without SA_RESTART, so a signal
// arriving between inputs can interrupt the peer's connect; the connection
// then goes on and its outcome is read once done.
bool connectPeer(int peer) {
    if (connect(peer, reinterpret_cast<sockaddr *>(&gAddress), sizeof(gAddress)) == 0) return true;
    if (errno != EINTR) return false;
    pollfd ready = {peer, POLLOUT, 0};
    int n;
    do n = poll(&ready, 1, -1);
    while (n < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof(error);
    return n == 1 && getsockopt(peer, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// A session's own state lives in its receiver object; only the token its log
// lines shorten is process-wide.
void resetSession() { Receive::setLogToken(""); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    prepareUnit();
    listen();
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // What a socket buffer holds without a reader; larger inputs say nothing new.
    if (size > 256 * 1024) return 0;
    readMetadata(data, size);
    issueToken();
    resetSession();

    int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int buffer = 1 << 20;
    setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    mustSucceed(peer >= 0 && connectPeer(peer), "connect");
    int server;
    do server = accept4(gListener, nullptr, nullptr, SOCK_CLOEXEC);
    while (server < 0 && errno == EINTR);
    mustSucceed(server >= 0, "accept");
    setsockopt(server, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(peer, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        mustSucceed(n > 0, "send the input");
        sent += static_cast<size_t>(n);
    }
    shutdown(peer, SHUT_WR);
    {
        SnapReceiver session;
        session.setSocketFd(server);
        session.receiveSubvol();
    }
    close(peer);
    return 0;
}
