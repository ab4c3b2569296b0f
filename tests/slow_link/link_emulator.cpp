/*
 * Delays packets by withholding their verdicts: take() asks the model for a release time and puts
 * the packet's id in a heap, and release() accepts those that are due. run() alternates the two,
 * sleeping until the earliest release, a new packet or the signal. Times are monotonic
 * nanoseconds, so setting the wall clock moves no release.
 */
#include "link_emulator.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace SlowLink {

namespace {

// Packets taken in per turn of the loop, so that releases due meanwhile are
// not held up by a burst.
constexpr size_t kReceiveTurn = 256;

}  // namespace

int64_t monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void LinkEmulator::take(const QueuedPacket &packet, int64_t nowNs) {
    ++counts_.packets;
    int64_t releaseNs = 0;
    if (!model_.admit(nowNs, packet.length, releaseNs)) {
        ++counts_.lost;
        flows_.note(packet, -1);
        queue_.verdict(packet.id, false);
        return;
    }
    flows_.note(packet, releaseNs - nowNs);
    held_.push({releaseNs, order_++, packet.id});
    counts_.bytes += packet.length;
    if (held_.size() > counts_.mostHeld) counts_.mostHeld = held_.size();
}

void LinkEmulator::release(int64_t nowNs) {
    while (!held_.empty() && held_.top().releaseNs <= nowNs) {
        queue_.verdict(held_.top().id, true);
        ++counts_.passed;
        held_.pop();
    }
}

bool LinkEmulator::run(int signalFd, std::string &why) {
    pollfd fds[2] = {{queue_.fd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
    for (;;) {
        int64_t now = monotonicNs();
        release(now);
        if (!queue_.flush(why)) return false;
        timespec wait = {};
        const timespec *timeout = nullptr;
        if (!held_.empty()) {
            // release() has just emptied the heap up to this same now, so left is above zero;
            // 1500000000 ns becomes 1 s and 500000000 ns. With nothing held, the null timeout
            // waits without limit.
            const int64_t left = held_.top().releaseNs - now;
            wait.tv_sec = left / 1000000000;
            wait.tv_nsec = left % 1000000000;
            timeout = &wait;
        }
        if (ppoll(fds, 2, timeout, nullptr) < 0 && errno != EINTR) {
            why = std::string("poll: ") + strerror(errno);
            return false;
        }
        if (fds[1].revents != 0) break;
        if (fds[0].revents != 0) {
            // The wait may have been long, so the clock is read again; every packet of this turn
            // counts as arriving at that time.
            now = monotonicNs();
            if (!queue_.receive(
                    kReceiveTurn, [&](const QueuedPacket &p) { take(p, now); }, why))
                return false;
        }
    }
    // Nothing the link holds is lost when the emulator stops.
    release(std::numeric_limits<int64_t>::max());
    return queue_.flush(why);
}

}  // namespace SlowLink
