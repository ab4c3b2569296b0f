// One netfilter queue of this network namespace, bound over netlink
// (libmnl): the packets that the firewall's NFQUEUE rule sends there come in
// with their id, length and first bytes, and leave with a verdict given by
// id, in any order. The kernel keeps the packets meanwhile, at most
// maxLength of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct mnl_socket;

namespace SlowLink {

struct QueuedPacket {
    uint32_t id = 0;
    uint32_t length = 0;            // the whole packet's
    const uint8_t *head = nullptr;  // its first bytes (the IP header on), while handed over
    uint32_t headLength = 0;
};

// The kernel's counts for a queue: packets it dropped because the queue was
// full, and because the listener could not take them.
struct QueueDrops {
    uint64_t full = 0;
    uint64_t listener = 0;
};

class NfQueue {
public:
    NfQueue() = default;
    ~NfQueue();
    NfQueue(const NfQueue &) = delete;
    NfQueue &operator=(const NfQueue &) = delete;

    // Binds the queue; the first headBytes of each packet come along.
    bool open(uint16_t number, uint32_t maxLength, uint32_t headBytes, std::string &why);
    int fd() const;

    // Takes in at most `most` of the packets waiting, without blocking, and
    // hands each to onPacket. False on a failure of the socket (why says it);
    // a message the kernel could not deliver (its packet dropped, counted by
    // the kernel) is counted in overruns().
    bool receive(size_t most, const std::function<void(const QueuedPacket &)> &onPacket,
                 std::string &why);

    // Adds the verdict on a packet to those flush() sends.
    void verdict(uint32_t id, bool accept);
    bool flush(std::string &why);

    uint64_t overruns() const { return overruns_; }
    // Errors the kernel answered to verdicts (an unknown id, say).
    uint64_t refusedVerdicts() const { return refusedVerdicts_; }
    // What the kernel counted for this queue, read from /proc.
    QueueDrops drops() const;

private:
    bool request(const std::vector<char> &message, std::string &why);
    void parse(const char *buf, size_t length,
               const std::function<void(const QueuedPacket &)> &onPacket);

    mnl_socket *socket_ = nullptr;
    uint16_t number_ = 0;
    uint32_t sequence_ = 0;
    std::vector<char> received_;
    std::vector<char> verdicts_;
    size_t verdictBytes_ = 0;
    uint64_t overruns_ = 0;
    uint64_t refusedVerdicts_ = 0;
};

}  // namespace SlowLink
