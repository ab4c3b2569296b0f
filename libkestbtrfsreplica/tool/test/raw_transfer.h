// The raw transfer commands of kestbtrfsreplica (--snap_receive,
// --snap_send, --snap_export, --snap_import) as an administrator runs them
// in a unit, and what the tests of them share: a few small snapshots, a
// place nobody may change things in, the receive daemon's log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/test_unit.h"
#include "support/text_lines.h"

namespace TidewellTest {

const char kRawTool[] = "/var/packages/Tidewell/target/bin/kestbtrfsreplica";

// The tool run through the shell with its standard error beside its output.
inline RunResult rawTool(const Unit &u, const std::string &args) {
    return u.sh(std::string(kRawTool) + " " + args + " 2>&1");
}

inline std::string lastLineOf(const std::string &text) {
    const std::vector<std::string> lines = linesOf(text);
    return lines.empty() ? "" : lines.back();
}

// Three read-only snapshots s1, s2, s3 of a small share in /volume1/snaps.
inline const char *smallSnapshots() {
    return R"(set -e
b=/usr/bin/btrfs
$b -q subvolume create /volume1/share
head -c 2M /dev/urandom > /volume1/share/data
mkdir -p /volume1/snaps
for s in s1 s2 s3; do
    echo "$s" > /volume1/share/$s
    $b -q subvolume snapshot -r /volume1/share /volume1/snaps/$s
done)";
}

// The token --snap_receive issues for dir (which it makes first), or ""
// with the run's output reported.
inline std::string rawReceiveToken(const Unit &u, const std::string &dir) {
    const RunResult r = u.sh("mkdir -p " + shellQuote(dir) + " && " + kRawTool +
                             " --snap_receive " + shellQuote(dir) + " 2>&1");
    const std::string prefix = "token : ";
    if (r.status != 0 || r.out.rfind(prefix, 0) != 0) {
        ADD_FAILURE() << "no token for " << dir << ": " << r.out;
        return "";
    }
    return linesOf(r.out).front().substr(prefix.size());
}

// The subvolume id of the snapshot at path; "" when there is none.
inline std::string subvolumeId(const Unit &u, const std::string &path) {
    return u
        .sh("/usr/bin/btrfs subvolume show " + shellQuote(path) +
            " 2>/dev/null | sed -n 's/^[[:space:]]*Subvolume ID:[[:space:]]*//p'")
        .out;
}

// Runs script as nobody; its output, failing the test when it fails.
inline std::string asNobody(const Unit &u, const std::string &script) {
    const RunResult r =
        u.sh("setpriv --reuid=nobody --regid=nogroup --clear-groups sh -ec " + shellQuote(script));
    EXPECT_EQ(r.status, 0) << "as nobody: " << script << "\n" << r.out;
    return r.out;
}

// Waits up to seconds for the unit's syslog to hold text; false (with the
// test failed, naming what it waited for and the log) when it does not.
inline bool awaitLogged(const Unit &u, const std::string &text, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string log;
    while (std::chrono::steady_clock::now() < deadline) {
        log = u.syslog();
        if (log.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the log of " << u.name() << " never said \"" << text << "\" within "
                  << seconds << " s; it holds:\n"
                  << log;
    return false;
}

}  // namespace TidewellTest
