// Lines for the TCP packets that open, close or reset a connection on the
// emulated link, with the wall-clock time (milliseconds) each reached the
// link and what the link did with it: the times of a transfer's steps
// (each web API call's connection, the receive port's) read beside the
// units' logs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "nf_queue.h"

namespace SlowLink {

class FlowLog {
public:
    FlowLog() = default;
    ~FlowLog();
    FlowLog(const FlowLog &) = delete;
    FlowLog &operator=(const FlowLog &) = delete;

    bool open(const std::string &path);
    // A line for the packet when it is a TCP SYN, FIN or RST; delayNs < 0
    // when the link lost it.
    void note(const QueuedPacket &packet, int64_t delayNs);

private:
    FILE *file_ = nullptr;
};

}  // namespace SlowLink
