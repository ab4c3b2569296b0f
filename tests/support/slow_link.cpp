#include "support/slow_link.h"

#include <cstdio>

#include "support/text_lines.h"

namespace TidewellTest {

const LinkProfile kLinkW = {"W", 400, 40, 3.0, 2000};
const LinkProfile kLinkP = {"P", 150, 30, 1.0, 8000};

namespace {

// Sets dev to the unit's link to the peer, q to its queue number (the
// link's own number) and f to the start of the emulator's file names.
std::string linkTo(const std::string &peerAddr) {
    return "dev=$(ip -o -4 addr show to " + peerAddr +
           "/24 | awk '{print $2; exit}')\n"
           "[ -n \"$dev\" ] || { echo 'no link to " +
           peerAddr +
           "'; exit 1; }\n"
           "q=${dev#tw}; f=/run/slow-link/$dev\n"
           "rule=\"PREROUTING -i $dev -j NFQUEUE --queue-num $q --queue-bypass\"\n";
}

}  // namespace

// The delay is put where packets come in rather than where they go out: a
// packet held before it leaves still counts against its socket's send
// budget (TCP small queues), which would let a sender keep only a packet or
// two on a link of 800 ms round trip. Delaying on the way in delays the same
// direction once, as a link would.
SlowLinkEnd::SlowLinkEnd(const Unit &unit, const std::string &peerAddr, const LinkProfile &profile)
    : unit_(unit), peerAddr_(peerAddr) {
    char shape[160];
    snprintf(shape, sizeof shape, " --delay-ms %u --jitter-ms %u --loss-percent %g --rate-kbit %u",
             profile.delayMs, profile.jitterMs, profile.lossPercent, profile.rateKbit);
    const RunResult r =
        unit.sh("set -e\n" + linkTo(peerAddr) +
                "mkdir -p /run/slow-link && rm -f $f.*\n"
                "setsid " LINK_EMULATOR " --queue $q" +
                shape +
                " --pid-file $f.pid --stats $f.stats --flows $f.flows >$f.out 2>&1 </dev/null &\n"
                "end=$((SECONDS + 60))\n"
                "until grep -q ready $f.out || ! kill -0 $! 2>/dev/null || [ $SECONDS -ge $end ]; "
                "do sleep 0.05; done\n"
                "if ! grep -q ready $f.out; then\n"
                "  echo 'waited 60 s for the link emulator to be ready (or to end); it said:'\n"
                "  cat $f.out; [ ! -e $f.pid ] || kill $(cat $f.pid); exit 1\n"
                "fi\n"
                "if ! iptables -w -t mangle -A $rule; then\n"
                "  cat $f.out; [ ! -e $f.pid ] || kill $(cat $f.pid); exit 1\n"
                "fi\n");
    running_ = r.status == 0;
    if (!running_) why_ = "slow link into " + unit.name() + ": " + r.out;
}

SlowLinkEnd::~SlowLinkEnd() { stop(); }

std::string SlowLinkEnd::stop() {
    if (!running_) return "";
    running_ = false;
    return unit_
        .sh(linkTo(peerAddr_) +
            "iptables -w -t mangle -D $rule 2>/dev/null\n"
            "pid=$(cat $f.pid) || exit 1\n"
            "kill $pid 2>/dev/null && while kill -0 $pid 2>/dev/null; do sleep 0.05; done\n"
            "cat $f.stats")
        .out;
}

bool SlowLinkEnd::kill() {
    if (!running_) return false;
    running_ = false;
    return unit_
               .sh(linkTo(peerAddr_) +
                   "pid=$(cat $f.pid) && kill -KILL $pid && "
                   "while kill -0 $pid 2>/dev/null; do sleep 0.05; done")
               .status == 0;
}

std::string SlowLinkEnd::flows() const { return unit_.sh(linkTo(peerAddr_) + "cat $f.flows").out; }

SlowLink::SlowLink(const Unit &a, const std::string &addrA, const Unit &b, const std::string &addrB,
                   const LinkProfile &profile)
    : intoA_(a, addrB, profile), intoB_(b, addrA, profile) {}

void SlowLink::stop() {
    intoA_.stop();
    intoB_.stop();
}

std::string SlowLink::logs() const {
    std::string out;
    for (const SlowLinkEnd *end : {&intoA_, &intoB_})
        out += "What reached " + end->unit().name() + " over the link:\n" + end->flows();
    for (const SlowLinkEnd *end : {&intoA_, &intoB_}) {
        out += end->unit().name() + "'s log:\n";
        for (const std::string &line : linesOf(end->unit().syslog()))
            if (line.find("WARNING: setres") == std::string::npos) out += line + "\n";
    }
    return out;
}

}  // namespace TidewellTest
