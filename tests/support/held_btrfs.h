// Holds a transfer in a unit at a point the test chooses, so that what the
// test does there (a kill, a swap) lands while a worker writes or reads,
// every time, however fast or busy the machine. Once armed, the unit's next
// "btrfs send" passes the first MiBs of its stream on (into a socket or an
// export's part file), or the next "btrfs receive -e" (an import) takes them
// in; then it stops, tells the pid of the worker that started it, and waits
// until the test releases it. The next "btrfs send-size" (an export's worker
// sizing its snapshots before it opens its file) stops before it starts.
// The real tool stays at /sbin/btrfs.real; a run that is not armed for goes
// as it would.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support/test_unit.h"
#include "support/wait_for.h"

namespace TidewellTest {

class HeldBtrfs {
public:
    // which: "send", "receive" or "send-size"; mib: what passes before the
    // hold (none for send-size).
    HeldBtrfs(const Unit &unit, const std::string &which, int mib = 0)
        : unit_(unit), which_(which), name_(std::to_string(++arms())) {
        const RunResult r = unit.sh(installScript() + "mkdir -p " + dir() + "\nrm -f " + dir() +
                                    "/armed." + which + "\necho " + std::to_string(mib) + " " +
                                    name_ + " > " + dir() + "/armed." + which);
        armed_ = r.status == 0;
        EXPECT_TRUE(armed_) << unit.name() << ": the hold of btrfs " << which << ": " << r.out;
    }
    ~HeldBtrfs() { release(); }
    HeldBtrfs(const HeldBtrfs &) = delete;
    HeldBtrfs &operator=(const HeldBtrfs &) = delete;

    // Waits until the transfer stands held with more of its stream still to
    // come (so that it is under way, not at its end); the worker's pid is
    // then worker().
    testing::AssertionResult awaitHeld(int seconds = 180) {
        const std::string held = dir() + "/held." + name_;
        const testing::AssertionResult seen = waitInUnit(
            unit_, "btrfs " + which_ + " to stand held", seconds, "[ -s " + held + " ]",
            "ls -l " + dir() + "; ps -eo pid,ppid,args | grep -e btrfs -e kest | grep -v grep");
        if (!seen) return seen;
        std::string pid, more;
        const std::string out = unit_.sh("cat " + held).out;
        const size_t space = out.find(' ');
        pid = out.substr(0, space);
        more = space == std::string::npos ? "" : out.substr(space + 1, 1);
        if (pid.empty() || pid == "1" || more != "1")
            return testing::AssertionFailure()
                   << "btrfs " << which_ << " held, but its stream ended there or no worker "
                   << "started it (pid, more to come): " << out;
        worker_ = pid;
        return testing::AssertionSuccess();
    }
    // The worker that started the held program (its parent).
    const std::string &worker() const { return worker_; }

    // The held transfer goes on; no later one is held.
    void release() {
        if (!armed_) return;
        armed_ = false;
        unit_.sh("rm -f " + dir() + "/armed." + which_ + "; touch " + dir() + "/released." + name_);
    }

private:
    // Where the wrapper and the test meet (the wrapper's own d).
    static std::string dir() { return "/run/held-btrfs"; }
    static std::atomic<int> &arms() {
        static std::atomic<int> n{0};
        return n;
    }

    // The wrapper at /sbin/btrfs; its arming names how many MiB pass and
    // the hold's name. The byte after them is taken before the hold and
    // passed on after it, so that the hold says whether the stream goes on.
    static std::string installScript() {
        return R"SH(set -e
[ -e /sbin/btrfs.real ] || cp "$(readlink -f /sbin/btrfs)" /sbin/btrfs.real
cat > /sbin/btrfs <<'EOS'
#!/bin/bash
d=/run/held-btrfs
real=/sbin/btrfs.real
worker=$PPID
take() {
    [ -e "$d/armed.$1" ] && mv "$d/armed.$1" "$d/taken.$$" 2>/dev/null || return 1
    read -r mib name < "$d/taken.$$"
}
held() {
    echo "$worker $1" > "$d/held.$name.part" && mv "$d/held.$name.part" "$d/held.$name"
    end=$((SECONDS + 900))
    until [ -e "$d/released.$name" ]; do
        [ "$SECONDS" -lt "$end" ] || exit 1
        sleep 0.05
    done
}
hold() {
    dd bs=1M count="$mib" iflag=fullblock status=none || exit 1
    dd bs=1 count=1 status=none of="$d/next.$name" || exit 1
    more=0; [ -s "$d/next.$name" ] && more=1
    held $more || exit 1
    cat "$d/next.$name" || exit 1
    exec cat
}
if [ "$1" = send-size ] && take send-size; then
    held 1 || exit 1
    exec "$real" "$@"
fi
if [ "$1" = send ] && take send; then
    set -o pipefail
    "$real" "$@" | hold
    exit $?
fi
if [ "$1" = receive ] && [ "$2" = -e ] && take receive; then
    set -o pipefail
    hold | "$real" "$@"
    exit $?
fi
exec "$real" "$@"
EOS
chmod 755 /sbin/btrfs
)SH";
    }

    const Unit &unit_;
    std::string which_;
    std::string name_;
    std::string worker_;
    bool armed_ = false;
};

}  // namespace TidewellTest
