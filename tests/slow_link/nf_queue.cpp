/*
 * Drives one netfilter queue through netlink messages built and read with libmnl. open() has to
 * succeed first: it creates the socket, binds the queue and sets its limits, waiting for the
 * kernel's answer to each request. From then on receive() drains the socket and parse() turns its
 * messages into packets for the callback, while verdict() only collects answers in a buffer until
 * flush() sends them. The kernel's errors about verdicts arrive on the same socket as the packets,
 * so they are counted during a later receive().
 */
#include "nf_queue.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace SlowLink {

namespace {

// The listener's own buffer in the kernel: a burst of packets must find room
// there, or the kernel drops them.
constexpr int kSocketBuffer = 64 << 20;
// One recv() has to hold a whole netlink datagram, as the part that does not fit is cut off.
constexpr size_t kReceiveBuffer = 256 * 1024;
// Verdicts go out in sends of at most this many bytes.
constexpr size_t kVerdictSend = 32 * 1024;

// Starts a message at buf, with the subsystem in the type's high byte and the message in its low
// byte. Attributes put afterwards extend nlmsg_len. The kernel acknowledges success only if the
// caller adds NLM_F_ACK.
nlmsghdr *putHeader(char *buf, uint16_t type, uint16_t queue, uint32_t sequence) {
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = (NFNL_SUBSYS_QUEUE << 8) | type;
    nlh->nlmsg_flags = NLM_F_REQUEST;
    nlh->nlmsg_seq = sequence;
    auto *nfg = static_cast<nfgenmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg)));
    nfg->nfgen_family = AF_UNSPEC;
    nfg->version = NFNETLINK_V0;
    nfg->res_id = htons(queue);
    return nlh;
}

// Files each attribute under its type. Types above NFQA_MAX, which a newer kernel may send, are
// skipped because they would index past the table. The stored pointers lead into the message's
// buffer.
int keepAttribute(const nlattr *attr, void *data) {
    auto **table = static_cast<const nlattr **>(data);
    if (mnl_attr_type_valid(attr, NFQA_MAX) < 0) return MNL_CB_OK;
    table[mnl_attr_get_type(attr)] = attr;
    return MNL_CB_OK;
}

// Reads errno, so it belongs right after the call that failed.
std::string failed(const char *what) { return std::string(what) + ": " + strerror(errno); }

}  // namespace

NfQueue::~NfQueue() {
    if (socket_ != nullptr) mnl_socket_close(socket_);
}

int NfQueue::fd() const { return socket_ == nullptr ? -1 : mnl_socket_get_fd(socket_); }

// Sends one message and blocks until the kernel answers it. The message must carry NLM_F_ACK, or
// success would bring no answer and the loop would keep waiting. An acknowledgement makes
// mnl_cb_run return MNL_CB_STOP; a refusal gives MNL_CB_ERROR with the kernel's error in errno.
bool NfQueue::request(const std::vector<char> &message, std::string &why) {
    const auto *nlh = reinterpret_cast<const nlmsghdr *>(message.data());
    if (mnl_socket_sendto(socket_, message.data(), nlh->nlmsg_len) < 0)
        return why = failed("netlink send"), false;
    std::vector<char> buf(kReceiveBuffer);
    for (;;) {
        const ssize_t n = recv(fd(), buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return why = failed("netlink answer"), false;
        const int r = mnl_cb_run(buf.data(), static_cast<size_t>(n), nlh->nlmsg_seq,
                                 mnl_socket_get_portid(socket_), nullptr, nullptr);
        if (r == MNL_CB_ERROR) return why = failed("queue configuration"), false;
        if (r == MNL_CB_STOP) return true;
    }
}

bool NfQueue::open(uint16_t number, uint32_t maxLength, uint32_t headBytes, std::string &why) {
    number_ = number;
    socket_ = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
    if (socket_ == nullptr) return why = failed("netlink socket"), false;
    if (mnl_socket_bind(socket_, 0, MNL_SOCKET_AUTOPID) < 0)
        return why = failed("netlink bind"), false;
    int size = kSocketBuffer;
    // The FORCE variant may exceed the system's rmem_max limit, for which it needs CAP_NET_ADMIN.
    if (setsockopt(fd(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        return why = failed("receive buffer"), false;
    received_.resize(kReceiveBuffer);

    std::vector<char> message(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr *nlh = putHeader(message.data(), NFQNL_MSG_CONFIG, number, ++sequence_);
    nlh->nlmsg_flags |= NLM_F_ACK;
    nfqnl_msg_config_cmd bind = {};
    bind.command = NFQNL_CFG_CMD_BIND;
    bind.pf = htons(AF_INET);
    mnl_attr_put(nlh, NFQA_CFG_CMD, sizeof bind, &bind);
    if (!request(message, why)) return false;

    // The same buffer serves again: putting a header starts the message's length afresh.
    nlh = putHeader(message.data(), NFQNL_MSG_CONFIG, number, ++sequence_);
    nlh->nlmsg_flags |= NLM_F_ACK;
    nfqnl_msg_config_params params = {};
    params.copy_range = htonl(headBytes);
    params.copy_mode = NFQNL_COPY_PACKET;
    mnl_attr_put(nlh, NFQA_CFG_PARAMS, sizeof params, &params);
    mnl_attr_put_u32(nlh, NFQA_CFG_QUEUE_MAXLEN, htonl(maxLength));
    return request(message, why);
}

// Each round counts towards `most`, including those that were interrupted or reported an overrun,
// so a busy queue cannot keep the caller here.
bool NfQueue::receive(size_t most, const std::function<void(const QueuedPacket &)> &onPacket,
                      std::string &why) {
    for (size_t i = 0; i < most; ++i) {
        const ssize_t n = recv(fd(), received_.data(), received_.size(), MSG_DONTWAIT);
        if (n >= 0) {
            parse(received_.data(), static_cast<size_t>(n), onPacket);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        if (errno == EINTR) continue;
        // The socket's buffer overflowed and messages were lost. The socket still works after
        // reporting this, so reading goes on.
        if (errno == ENOBUFS) {
            ++overruns_;
            continue;
        }
        why = failed("netlink receive");
        return false;
    }
    return true;
}

// Walks the messages of one datagram. A packet's head points into buf, which the next recv()
// overwrites, so the callback must copy whatever it wants to keep.
void NfQueue::parse(const char *buf, size_t length,
                    const std::function<void(const QueuedPacket &)> &onPacket) {
    int left = static_cast<int>(length);
    for (auto *nlh = reinterpret_cast<const nlmsghdr *>(buf); mnl_nlmsg_ok(nlh, left);
         nlh = mnl_nlmsg_next(nlh, &left)) {
        if (nlh->nlmsg_type == NLMSG_ERROR) {
            const auto *err = static_cast<const nlmsgerr *>(mnl_nlmsg_get_payload(nlh));
            // Verdicts ask for no acknowledgement, so a nonzero error here is the kernel's refusal
            // of one.
            if (mnl_nlmsg_get_payload_len(nlh) >= sizeof(nlmsgerr) && err->error != 0)
                ++refusedVerdicts_;
            continue;
        }
        if (nlh->nlmsg_type != ((NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_PACKET)) continue;
        const nlattr *table[NFQA_MAX + 1] = {};
        if (mnl_attr_parse(nlh, sizeof(nfgenmsg), keepAttribute, table) < 0) continue;
        const nlattr *header = table[NFQA_PACKET_HDR];
        if (header == nullptr || mnl_attr_get_payload_len(header) < sizeof(nfqnl_msg_packet_hdr))
            continue;
        nfqnl_msg_packet_hdr ph;
        memcpy(&ph, mnl_attr_get_payload(header), sizeof ph);
        QueuedPacket packet;
        packet.id = ntohl(ph.packet_id);
        if (const nlattr *payload = table[NFQA_PAYLOAD]) {
            packet.head = static_cast<const uint8_t *>(mnl_attr_get_payload(payload));
            packet.headLength = mnl_attr_get_payload_len(payload);
        }
        // With 64 bytes copied, a 1500-byte packet has headLength 64 and takes its length from
        // NFQA_CAP_LEN; a 40-byte packet comes without that attribute and has 40 for both.
        packet.length = packet.headLength;
        // The whole length comes apart only when the packet was longer than
        // what was copied.
        const nlattr *whole = table[NFQA_CAP_LEN];
        if (whole != nullptr && mnl_attr_get_payload_len(whole) == sizeof(uint32_t))
            packet.length = ntohl(mnl_attr_get_u32(whole));
        onPacket(packet);
    }
}

// The message takes 32 bytes: 16 of netlink header, 4 of nfgenmsg, 4 of attribute header and 8 of
// verdict. Being a multiple of 4, messages lie end to end in verdicts_ without padding, as flush()
// expects when it steps through them.
void NfQueue::verdict(uint32_t id, bool accept) {
    char one[64];
    nlmsghdr *nlh = putHeader(one, NFQNL_MSG_VERDICT, number_, 0);
    nfqnl_msg_verdict_hdr v;
    v.verdict = htonl(accept ? NF_ACCEPT : NF_DROP);
    v.id = htonl(id);
    mnl_attr_put(nlh, NFQA_VERDICT_HDR, sizeof v, &v);
    verdicts_.insert(verdicts_.end(), one, one + nlh->nlmsg_len);
}

bool NfQueue::flush(std::string &why) {
    size_t sent = 0;
    while (sent < verdicts_.size()) {
        // Whole messages only: each send ends where a message ends.
        size_t chunk = 0;
        // At 32 bytes each, 1024 verdicts fill a send, so 2500 go out as 1024, 1024 and 452. The
        // chunk > 0 test lets at least one message in, so each pass moves forward.
        while (sent + chunk < verdicts_.size()) {
            const auto *nlh = reinterpret_cast<const nlmsghdr *>(&verdicts_[sent + chunk]);
            if (chunk > 0 && chunk + nlh->nlmsg_len > kVerdictSend) break;
            chunk += NLMSG_ALIGN(nlh->nlmsg_len);
        }
        if (mnl_socket_sendto(socket_, &verdicts_[sent], chunk) < 0) {
            if (errno == EINTR) continue;
            // Drops what was already sent, so that a later flush() resumes at the first unsent
            // verdict instead of repeating answered ids.
            verdicts_.erase(verdicts_.begin(), verdicts_.begin() + static_cast<long>(sent));
            return why = failed("verdict"), false;
        }
        sent += chunk;
    }
    verdicts_.clear();
    return true;
}

// Looks for the row whose first column is this queue's number. The counts stay zero if the file
// cannot be opened or has no such row, so zeros alone do not prove that nothing was dropped.
QueueDrops NfQueue::drops() const {
    QueueDrops drops;
    FILE *f = fopen("/proc/net/netfilter/nfnetlink_queue", "re");
    if (f == nullptr) return drops;
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr) {
        unsigned queue = 0, portid = 0, total = 0, mode = 0, range = 0;
        unsigned long long full = 0, listener = 0;
        if (sscanf(line, "%u %u %u %u %u %llu %llu", &queue, &portid, &total, &mode, &range, &full,
                   &listener) == 7 &&
            queue == number_) {
            drops.full = full;
            drops.listener = listener;
        }
    }
    fclose(f);
    return drops;
}

}  // namespace SlowLink
