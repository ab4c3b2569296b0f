// The emulator's one loop: packets come in from the netfilter queue, the
// link model decides each one's fate, lost ones are dropped at once and the
// others held, in order of their release time, until that time comes; then
// each is let through by its id, whatever the order in which they came.
// Nothing is held beyond what the kernel's queue holds.
#pragma once

#include <cstdint>
#include <queue>
#include <string>
#include <vector>

#include "flow_log.h"
#include "link_model.h"
#include "nf_queue.h"

namespace SlowLink {

struct EmulatorCounts {
    uint64_t packets = 0;
    uint64_t lost = 0;
    uint64_t passed = 0;
    uint64_t bytes = 0;     // of the packets that passed
    uint64_t mostHeld = 0;  // packets held at once
};

class LinkEmulator {
public:
    LinkEmulator(NfQueue &queue, LinkModel &model, FlowLog &flows)
        : queue_(queue), model_(model), flows_(flows) {}

    // Runs until signalFd (a signalfd) becomes readable; then lets every
    // packet still held go at once. False (why says it) when the queue
    // failed.
    bool run(int signalFd, std::string &why);
    const EmulatorCounts &counts() const { return counts_; }

private:
    struct Held {
        int64_t releaseNs;
        uint64_t order;  // ties leave in the order they came
        uint32_t id;
    };
    struct LeavesLater {
        bool operator()(const Held &a, const Held &b) const {
            return a.releaseNs != b.releaseNs ? a.releaseNs > b.releaseNs : a.order > b.order;
        }
    };

    void take(const QueuedPacket &packet, int64_t nowNs);
    // Lets go every packet due by nowNs (all of them when nowNs is the end).
    void release(int64_t nowNs);

    NfQueue &queue_;
    LinkModel &model_;
    FlowLog &flows_;
    std::priority_queue<Held, std::vector<Held>, LeavesLater> held_;
    uint64_t order_ = 0;
    EmulatorCounts counts_;
};

int64_t monotonicNs();

}  // namespace SlowLink
