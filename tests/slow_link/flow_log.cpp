/*
 * Writes one line for an IPv4 TCP packet whose SYN, FIN or RST flag is set, read straight from the
 * packet's head bytes. Once open() has succeeded, note() checks that enough of the head is there
 * before it reads the fields; without a file it does nothing.
 */
#include "flow_log.h"

#include <arpa/inet.h>
#include <time.h>

namespace SlowLink {

namespace {

constexpr uint8_t kTcp = 6;
constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10;

std::string address(const uint8_t *at) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, at, text, sizeof text);
    return text;
}

uint16_t port(const uint8_t *at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

}  // namespace

FlowLog::~FlowLog() {
    if (file_ != nullptr) fclose(file_);
}

bool FlowLog::open(const std::string &path) {
    file_ = fopen(path.c_str(), "we");
    // Line buffering hands each line over at its newline, so the log can be read while the link
    // still runs.
    if (file_ != nullptr) setvbuf(file_, nullptr, _IOLBF, 0);
    return file_ != nullptr;
}

void FlowLog::note(const QueuedPacket &packet, int64_t delayNs) {
    if (file_ == nullptr || packet.headLength < 20 || (packet.head[0] >> 4) != 4) return;
    const uint32_t ipLength = (packet.head[0] & 0x0f) * 4u;
    // A first byte of 0x45 gives 5 * 4 = 20 header bytes, so 34 must be present: the flags are
    // byte 13 of the TCP header.
    if (packet.head[9] != kTcp || ipLength < 20 || packet.headLength < ipLength + 14) return;
    const uint8_t *tcp = packet.head + ipLength;
    const uint8_t flags = tcp[13];
    if ((flags & (kSyn | kFin | kRst)) == 0) return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char when[32];
    strftime(when, sizeof when, "%H:%M:%S", &local);
    char fate[32];
    if (delayNs < 0)
        snprintf(fate, sizeof fate, "lost");
    else
        snprintf(fate, sizeof fate, "+%lldms", static_cast<long long>(delayNs / 1000000));
    fprintf(file_, "%s.%03ld %s:%u > %s:%u %s%s%s%s len %u %s\n", when, now.tv_nsec / 1000000,
            address(packet.head + 12).c_str(), port(tcp), address(packet.head + 16).c_str(),
            port(tcp + 2), flags & kSyn ? "S" : "", flags & kFin ? "F" : "",
            flags & kRst ? "R" : "", flags & kAck ? "." : "", packet.length, fate);
}

}  // namespace SlowLink
