// The emulated link between two units, measured: a ping's round trip and a
// bulk TCP transfer's rate land near each profile's shape (printed; only
// wide bands are checked), the emulator drops nothing beyond the loss it was
// asked for, and once it is gone the link is fast again and drops nothing.
#include "support/slow_link.h"

#include <gtest/gtest.h>
#include <json_ext.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

#include "support/wait_for.h"

namespace TidewellTest {

// Test names and failures show a profile by its name.
void PrintTo(const LinkProfile &profile, std::ostream *out) { *out << profile.name; }

}  // namespace TidewellTest

namespace {

using TidewellTest::kLinkP;
using TidewellTest::kLinkW;
using TidewellTest::LinkProfile;
using TidewellTest::RunResult;
using TidewellTest::shellWaitFor;
using TidewellTest::SlowLink;
using TidewellTest::Unit;

const char kAddrA[] = "10.77.0.1";
const char kAddrB[] = "10.77.0.2";

struct Ping {
    int sent = 0, received = 0;
    double min = 0, avg = 0, max = 0;  // ms
};

// count pings from a to b, 50 ms apart, timed as the program sees them
// (-U): the kernel stamps a reply as it comes off the wire, before the
// emulator holds it.
Ping ping(const Unit &a, int count) {
    const RunResult r =
        a.sh("ping -U -n -q -i 0.05 -W 5 -c " + std::to_string(count) + " " + kAddrB + " 2>&1");
    Ping p;
    const size_t sent = r.out.find(" packets transmitted");
    if (sent != std::string::npos)
        sscanf(r.out.c_str() + r.out.rfind('\n', sent) + 1, "%d packets transmitted, %d received",
               &p.sent, &p.received);
    const size_t rtt = r.out.find("rtt min/avg/max/mdev = ");
    if (rtt != std::string::npos)
        sscanf(r.out.c_str() + rtt, "rtt min/avg/max/mdev = %lf/%lf/%lf", &p.min, &p.avg, &p.max);
    printf("[ ping     ] %d sent, %d received, rtt min/avg/max %.1f/%.1f/%.1f ms\n", p.sent,
           p.received, p.min, p.avg, p.max);
    return p;
}

// The rates (bit/s) at which a bulk transfer arrived: its second half (past
// the sender's slow start), and all of it from its first byte to its last.
// Over a lossy link the second half can look faster than the link: what
// waited behind a lost segment reaches the reader at once when the segment
// comes again.
struct BulkRates {
    double secondHalf = 0;
    double whole = 0;
};

// bytes sent over one TCP connection from a to b.
BulkRates bulkRate(const Unit &a, const Unit &b, int bytes) {
    const RunResult listening = b.sh(
        "rm -f /tmp/bulk.json\n"
        "setsid python3 -c '\n"
        "import json, os, socket, time\n"
        "s = socket.socket()\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind((\"0.0.0.0\", 7000))\n"
        "s.listen(1)\n"
        "c, _ = s.accept()\n"
        "marks = []\n"
        "total = 0\n"
        "while True:\n"
        "    d = c.recv(65536)\n"
        "    if not d:\n"
        "        break\n"
        "    total += len(d)\n"
        "    marks.append((time.monotonic(), total))\n"
        "c.close()\n"
        "half = next(t for t, n in marks if n >= total / 2)\n"
        "rate = (total - total / 2) * 8 / max(marks[-1][0] - half, 1e-6)\n"
        "json.dump({\"bytes\": total, \"seconds\": marks[-1][0] - marks[0][0], \"rate\": rate},\n"
        "          open(\"/tmp/bulk.part\", \"w\"))\n"
        "os.rename(\"/tmp/bulk.part\", \"/tmp/bulk.json\")\n"
        "' >/dev/null 2>&1 </dev/null &\n" +
        shellWaitFor("the bulk reader to listen on port 7000", 30,
                     "ss -Hltn sport = :7000 | grep -q .", "ss -Hltn"));
    EXPECT_EQ(listening.status, 0) << listening.out;
    const RunResult sent = a.sh(
        "python3 -c '\n"
        "import socket, sys\n"
        "s = socket.create_connection((\"" +
        std::string(kAddrB) +
        "\", 7000))\n"
        "s.sendall(b\"x\" * int(sys.argv[1]))\n"
        "s.shutdown(socket.SHUT_WR)\n"
        "s.recv(1)\n"
        "' " +
        std::to_string(bytes));
    EXPECT_EQ(sent.status, 0) << sent.out;
    const RunResult got =
        b.sh(shellWaitFor("the bulk reader's rates", 30, "[ -e /tmp/bulk.json ]") +
             "cat /tmp/bulk.json");
    Json::Value v;
    EXPECT_TRUE(JsonExt::fromString(got.out, v)) << got.out;
    BulkRates rates;
    rates.secondHalf = v["rate"].asDouble();
    rates.whole = v["bytes"].asDouble() * 8 / std::max(v["seconds"].asDouble(), 1e-6);
    printf("[ bulk     ] %d bytes in %.1f s (%.0f kbit/s), second half at %.0f kbit/s\n",
           v["bytes"].asInt(), v["seconds"].asDouble(), rates.whole / 1000,
           rates.secondHalf / 1000);
    EXPECT_EQ(v["bytes"].asInt(), bytes);
    return rates;
}

// What an emulator counted: it lost about its share (when it saw enough
// packets to tell) and nothing else.
void expectOnlyTheLossAsked(const std::string &statistics, double lossPercent) {
    Json::Value s;
    ASSERT_TRUE(JsonExt::fromString(statistics, s)) << statistics;
    printf("[ emulator ] %s", statistics.c_str());
    EXPECT_EQ(s["queue_full_drops"].asInt(), 0) << s;
    EXPECT_EQ(s["listener_drops"].asInt(), 0) << s;
    EXPECT_EQ(s["overruns"].asInt(), 0) << s;
    EXPECT_EQ(s["refused_verdicts"].asInt(), 0) << s;
    EXPECT_EQ(s["passed"].asInt() + s["lost"].asInt(), s["packets"].asInt()) << s;
    const double packets = s["packets"].asDouble();
    if (lossPercent == 0) {
        EXPECT_EQ(s["lost"].asInt(), 0) << s;
    } else if (packets >= 500) {
        const double lost = 100 * s["lost"].asDouble() / packets;
        EXPECT_GT(lost, lossPercent / 3) << s;
        EXPECT_LT(lost, lossPercent * 3) << s;
    }
}

class SlowLinkUnits : public ::testing::TestWithParam<LinkProfile> {
protected:
    void SetUp() override {
        ASSERT_TRUE(a_.ok() && b_.ok());
        ASSERT_TRUE(Unit::join(a_, b_, kAddrA, kAddrB));
    }

    Unit a_{"slow-link-a"}, b_{"slow-link-b"};
};

TEST_P(SlowLinkUnits, PingAndBulkTransferLandNearTheProfile) {
    const LinkProfile profile = GetParam();
    const double rtt = 2.0 * profile.delayMs, jitter = profile.jitterMs;
    const double rate = profile.rateKbit * 1000.0;
    {
        SlowLink link(a_, kAddrA, b_, kAddrB, profile);
        ASSERT_TRUE(link.ok()) << link.why();
        const Ping p = ping(a_, 60);
        ASSERT_GT(p.received, 0);
        EXPECT_GT(p.avg, rtt - jitter / 2);
        EXPECT_LT(p.avg, rtt + jitter / 2 + 50);
        EXPECT_GE(p.min, rtt - 2 * jitter - 1);
        // Loss is the share lost on either way; the link's pace comes on top.
        EXPECT_LT(p.max, rtt + 2 * jitter + 200);
        const double lossy =
            bulkRate(a_, b_, profile.delayMs > 200 ? 256 * 1024 : 1024 * 1024).whole;
        // The jitter may shorten the measured time by twice its range.
        EXPECT_LT(lossy, rate * 1.2);
        expectOnlyTheLossAsked(link.intoB().stop(), profile.lossPercent);
        expectOnlyTheLossAsked(link.intoA().stop(), profile.lossPercent);
    }
    // The same link without its loss shows its rate.
    LinkProfile lossless = profile;
    lossless.lossPercent = 0;
    SlowLink link(a_, kAddrA, b_, kAddrB, lossless);
    ASSERT_TRUE(link.ok()) << link.why();
    const double paced = bulkRate(a_, b_, static_cast<int>(rate / 8 * 4)).secondHalf;
    EXPECT_GT(paced, rate * 0.5);
    EXPECT_LT(paced, rate * 1.1);
    expectOnlyTheLossAsked(link.intoB().stop(), 0);
    expectOnlyTheLossAsked(link.intoA().stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, SlowLinkUnits, ::testing::Values(kLinkW, kLinkP),
                         [](const ::testing::TestParamInfo<LinkProfile> &info) {
                             return std::string(info.param.name);
                         });

// Stopped, the emulators leave a fast link; killed outright (their rules
// left in place), the link lets everything through at once as well.
TEST(SlowLinkGone, TheLinkIsFastAndWholeAgain) {
    Unit a("slow-link-gone-a"), b("slow-link-gone-b");
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(Unit::join(a, b, kAddrA, kAddrB));
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "stopped");
        SlowLink link(a, kAddrA, b, kAddrB, kLinkW);
        ASSERT_TRUE(link.ok()) << link.why();
        EXPECT_GT(ping(a, 3).avg, 700);
        if (killed) {
            EXPECT_TRUE(link.intoA().kill());
            EXPECT_TRUE(link.intoB().kill());
        } else {
            link.stop();
        }
        const Ping p = ping(a, 40);
        EXPECT_EQ(p.received, 40);
        EXPECT_LT(p.max, 50);
    }
}

}  // namespace
