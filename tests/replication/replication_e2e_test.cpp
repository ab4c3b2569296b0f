// Replication between two units joined by a network link: the sender of one
// unit streams real btrfs snapshots to the receive daemon of the other.
#include <gtest/gtest.h>

#include <cctype>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_unit.h"
#include "support/wait_for.h"

namespace {

using TidewellTest::RunResult;
using TidewellTest::shellWaitFor;
using TidewellTest::Unit;

const std::string kDriver = std::string(TIDEWELL_BUILD_DIR) + "/tests/replication/transfer_driver";
const char kSnapDir[] = "/volume1/@sharesnap/share";
const char kDstHost[] = "10.77.0.2";
// The hold of a stream process at a point of its stream (see kill_point.c).
const char kHoldFile[] = "/run/tidewell-hold-point";
const char kHeldFile[] = "/run/tidewell-held";
const std::string kPreload = std::string("LD_PRELOAD=") + KILL_POINT_LIBRARY + " ";

std::string snap(const std::string &name) { return std::string(kSnapDir) + "/" + name; }

// Runs a script inside a unit; its output, with a failure recorded when it
// does not exit 0.
std::string on(const Unit &unit, const std::string &script) {
    const RunResult r = unit.sh("set -e\n" + script);
    EXPECT_EQ(r.status, 0) << unit.name() << ": " << script << "\n" << r.out;
    return r.out;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string receiveToken(const Unit &dst, const std::string &dir) {
    return trimmed(on(dst, "mkdir -p " + dir + " && " + kDriver + " receive-token " + dir));
}

// The same, once the receiver no longer holds the directory: after a pause
// its session still writes the last checkpoint, and until then the directory
// is busy (-2).
std::string receiveTokenOnceFree(const Unit &dst, const std::string &dir) {
    return trimmed(on(dst, shellWaitFor("the directory to be free", 60,
                                        "t=$(" + kDriver + " receive-token " + dir +
                                            " 2>/tmp/token.err) || ! grep -q '(-2)' /tmp/token.err",
                                        "cat /tmp/token.err") +
                               "[ -n \"$t\" ] || { cat /tmp/token.err; exit 1; }; echo \"$t\""));
}

// The send's exit status (its result), with its output kept for failures.
int send(const Unit &src, const std::string &args) {
    const RunResult r = src.sh(kDriver + " send " + args);
    std::cout << r.out;
    return r.status;
}

// "state errcode sync_size total pid" of a token's status file.
std::vector<long long> statusOf(const Unit &src, const std::string &token) {
    std::istringstream in(on(src, kDriver + " status " + token));
    std::vector<long long> fields;
    long long v;
    while (in >> v) fields.push_back(v);
    return fields;
}

// Checksums of every file of a snapshot, by relative path.
std::string sums(const Unit &unit, const std::string &path) {
    return on(unit, "cd " + path + " && find . -type f -print0 | sort -z | xargs -0 -r sha256sum");
}

std::string subvolumeField(const Unit &unit, const std::string &path, const std::string &key) {
    return trimmed(on(unit, "/usr/bin/btrfs subvolume show " + path +
                                " | awk -F':[ \\t]*' '$1 ~ /^[ \\t]*" + key + "$/ {print $2}'"));
}

// The copy at dstPath on dst is the snapshot srcPath of src: every file
// equal, and its received UUID the source's UUID.
void expectSameSnapshot(const Unit &src, const std::string &srcPath, const Unit &dst,
                        const std::string &dstPath) {
    SCOPED_TRACE(dstPath);
    const std::string a = sums(src, srcPath);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, sums(dst, dstPath));
    const std::string uuid = subvolumeField(src, srcPath, "UUID");
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(subvolumeField(dst, dstPath, "Received UUID"), uuid);
}

// A share of about 200 MB and snapshots S0 (its first state) to S3.
void makeShare(const Unit &src, int bigFiles) {
    on(src, "b=/usr/bin/btrfs; d=" + std::string(kSnapDir) + R"(
        $b -q subvolume create /volume1/share
        mkdir -p $d /volume1/share/docs /volume1/share/media
        for i in $(seq 1 )" +
                std::to_string(bigFiles) +
                R"(); do head -c 20M /dev/urandom > /volume1/share/media/f$i; done
        for i in $(seq 1 300); do seq $i 7 30000 > /volume1/share/docs/n$i.txt; done
        $b -q subvolume snapshot -r /volume1/share $d/S0
        head -c 12M /dev/urandom > /volume1/share/media/new; rm /volume1/share/docs/n9.txt
        $b -q subvolume snapshot -r /volume1/share $d/S1
        cp --reflink=always /volume1/share/media/f1 /volume1/share/media/f1-copy
        echo changed >> /volume1/share/media/f1-copy
        $b -q subvolume snapshot -r /volume1/share $d/S2
        mv /volume1/share/docs /volume1/share/notes; head -c 3M /dev/urandom >> /volume1/share/media/f2
        $b -q subvolume snapshot -r /volume1/share $d/S3)");
}

struct TwoUnits {
    Unit src;
    Unit dst;
    TwoUnits(const std::string &tag, std::vector<std::string> dstVolumes)
        : src(tag + "-src", {"2G"}), dst(tag + "-dst", dstVolumes) {}
    bool ok() const { return src.ok() && dst.ok() && Unit::join(src, dst); }
};

TEST(Replication, FullSendAndChainArriveEqualInPlainAndInTls) {
    TwoUnits units("repl-chain", {"2G"});
    ASSERT_TRUE(units.ok());
    const Unit &src = units.src, &dst = units.dst;
    makeShare(src, 9);
    for (const std::string mode : {"plain", "tls"}) {
        SCOPED_TRACE(mode);
        const std::string dir = "/volume1/@sharesnap/share-" + mode;
        const std::string tls = mode == "tls" ? "--tls " : "";
        const std::string full = receiveToken(dst, dir);
        ASSERT_EQ(send(src, tls + kDstHost + " " + full + " " + snap("S0")), 0);
        // S1 against S0, S2 against S1 with clone source S0, S3 against S2
        // with clone sources S0 and S1.
        const std::string chain = receiveToken(dst, dir);
        ASSERT_EQ(send(src, tls + "--parent " + snap("S0") + " " + kDstHost + " " + chain + " " +
                                snap("S1") + " " + snap("S2") + " " + snap("S3")),
                  0);
        for (const std::string &token : {full, chain}) {
            const std::vector<long long> status = statusOf(src, token);
            ASSERT_EQ(status.size(), 5u);
            EXPECT_EQ(status[0], 5);  // finished
            EXPECT_EQ(status[1], 0);
            EXPECT_EQ(status[4], -1);
        }
        for (const char *name : {"S0", "S1", "S2", "S3"})
            expectSameSnapshot(src, snap(name), dst, dir + "/" + name);
    }
    EXPECT_NE(dst.syslog().find("Get CMD_SSL: 4352"), std::string::npos);
    EXPECT_NE(dst.syslog().find("Get CMD_SSL: 4353"), std::string::npos);
}

// Bytes the sending unit put on its link so far.
long long sentBytes(const Unit &src) {
    return std::stoll(
        trimmed(on(src, "awk '/tw[0-9]*:/ {sub(/.*:/, \"\"); print $9}' /proc/net/dev")));
}

// Starts a send of S0 in the background, its "btrfs send" held once it has
// written 2 MiB more than minBytes, waits until its status file shows at
// least minBytes moved, interrupts it with the driver's pause or stop,
// releases the hold and answers the send's exit status: the interruption
// lands while the send streams, however fast the machine.
int interruptedSend(const Unit &src, const std::string &token, const std::string &how,
                    long long minBytes) {
    const std::string moved = std::to_string(minBytes);
    const RunResult r = src.sh(
        "d=" + kDriver + "; t=" + token + "\necho 'send " + std::to_string(minBytes + (2 << 20)) +
        "' > " + kHoldFile + "; rm -f " + kHeldFile + "\n" + kPreload + "$d send " + kDstHost +
        " $t " + snap("S0") + " > /tmp/send-$t.out 2>&1 & p=$!\n(\n" +
        shellWaitFor(moved + " bytes moved by the held send", 120,
                     "set -- $($d status $t 2>/dev/null || true); [ \"${1:-0}\" = 1 ] && "
                     "[ \"${3:-0}\" -ge " +
                         moved + " ]",
                     "$d status $t; cat /tmp/send-$t.out") +
        ") && $d " + how + " $t; interrupted=$?\nrm -f " + kHoldFile + " " + kHeldFile +
        "\nrc=0; wait $p || rc=$?; [ $interrupted = 0 ] || exit 1; echo $rc");
    const std::string out = trimmed(r.out);
    EXPECT_EQ(r.status, 0) << out;
    return r.status == 0 && !out.empty() && isdigit(static_cast<unsigned char>(out.back()))
               ? std::stoi(out.substr(out.find_last_of('\n') + 1))
               : -1;
}

TEST(Replication, PausedSendResumesStoppedSendLeavesNothingAndFullVolumeFails) {
    TwoUnits units("repl-interrupt", {"2G", "128M"});
    ASSERT_TRUE(units.ok());
    const Unit &src = units.src, &dst = units.dst;
    makeShare(src, 12);
    // Resume points every 16 MiB on the receiver; the link slowed so that a
    // send is still streaming when it is interrupted, with seconds to spare
    // for a loaded machine to notice the progress and interrupt.
    on(dst,
       "mkdir -p /usr/local/kestbtrfsreplica && echo backup_snap_trigger_size=16777216 > "
       "/usr/local/kestbtrfsreplica/snapreplica_server.config");
    on(src,
       "tc qdisc add dev $(awk -F: '/tw[0-9]*:/ {gsub(/ /, \"\", $1); print $1}' "
       "/proc/net/dev) root tbf rate 120mbit burst 256kb latency 100ms");

    // Pause after the third progress write, then resume with the token the
    // receiver hands out again for the same directory.
    const std::string pauseDir = "/volume1/@sharesnap/share-pause";
    const std::string paused = receiveToken(dst, pauseDir);
    const long long before = sentBytes(src);
    ASSERT_EQ(interruptedSend(src, paused, "pause", 3 * 49152000LL), 249);
    const long long firstRun = sentBytes(src) - before;
    std::vector<long long> status = statusOf(src, paused);
    ASSERT_EQ(status.size(), 5u);
    EXPECT_EQ(status[0], 4);
    EXPECT_EQ(status[4], -1);
    const long long total = status[3];
    EXPECT_EQ(receiveTokenOnceFree(dst, pauseDir), paused);
    const long long resumeStart = sentBytes(src);
    ASSERT_EQ(send(src, std::string(kDstHost) + " " + paused + " " + snap("S0")), 0);
    const long long resumed = sentBytes(src) - resumeStart;
    std::cout << "stream about " << total << " bytes; paused run sent " << firstRun
              << " bytes, resumed run sent " << resumed << " bytes\n";
    EXPECT_LT(resumed, total * 6 / 10);
    EXPECT_EQ(statusOf(src, paused)[0], 5);
    expectSameSnapshot(src, snap("S0"), dst, pauseDir + "/S0");

    // Stop: nothing of the snapshot stays on the receiver.
    const std::string stopDir = "/volume1/@sharesnap/share-stop";
    const std::string stopped = receiveToken(dst, stopDir);
    ASSERT_EQ(interruptedSend(src, stopped, "stop", 49152000LL), 250);
    status = statusOf(src, stopped);
    EXPECT_EQ(status[0], 3);
    EXPECT_EQ(status[1], 0);
    EXPECT_EQ(on(dst, "ls -A " + stopDir +
                          "; ls -A /volume1/@sharesnap_receiving 2>/dev/null | "
                          "grep -c " +
                          stopped +
                          " || true; /usr/bin/btrfs subvolume list /volume1 | "
                          "grep -c " +
                          stopped + " || true"),
              "0\n0\n");

    // A receiving volume too small for the snapshot.
    const std::string fullDir = "/volume2/@sharesnap/share";
    const std::string full = receiveToken(dst, fullDir);
    EXPECT_EQ(send(src, std::string(kDstHost) + " " + full + " " + snap("S0")), 35);
    status = statusOf(src, full);
    EXPECT_EQ(status[0], 2);
    EXPECT_EQ(status[1], 35);
    EXPECT_EQ(on(dst, "ls -A " + fullDir), "");
}

}  // namespace
