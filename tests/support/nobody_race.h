// What a user without privileges ("nobody") does in a unit to race root on a
// path: swaps a directory it may rename for a link to a place of root's, or
// flips a link, once or in a loop; and the victim's file such a race aims
// at, which must stay as it is.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/held_btrfs.h"
#include "support/test_unit.h"
#include "support/wait_for.h"

namespace TidewellTest {

// From once `when` (a test root runs) holds: `script` as nobody, once or
// over and over until stopped, each pass counted in `counter` (a file
// nobody may write). Stopping ends it by its pid and runs `restore` as root.
class NobodyRace {
public:
    NobodyRace(const Unit &unit, const std::string &script, bool repeat, const std::string &counter,
               const std::string &restore, const std::string &when = "true")
        : unit_(unit), counter_(counter), restore_(restore) {
        const std::string pass = script + "; echo >> " + shellQuote(counter);
        const std::string asNobody = repeat ? "while :; do " + pass + "; done" : pass;
        // Its wait for `when` ends with it at the latest (or gives up well
        // after any test's time: no race then).
        const std::string body = "echo $$ > /run/nobody-race.pid; end=$((SECONDS + 1800)); until " +
                                 when +
                                 "; do [ $SECONDS -lt $end ] || exit 1; sleep 0.005; done; "
                                 "exec setpriv --reuid=nobody --regid=nogroup --clear-groups sh "
                                 "-c " +
                                 shellQuote(asNobody);
        pid_ =
            trimmed(run("rm -f /run/nobody-race.pid " + shellQuote(counter) + "\nsetsid bash -c " +
                        shellQuote(body) + " >/dev/null 2>&1 </dev/null &\n" +
                        shellWaitFor("nobody's race to start", 60, "[ -s /run/nobody-race.pid ]") +
                        "cat /run/nobody-race.pid"));
    }
    ~NobodyRace() { stop(); }
    NobodyRace(const NobodyRace &) = delete;
    NobodyRace &operator=(const NobodyRace &) = delete;

    // The passes it made; it is stopped.
    int stop() {
        if (!pid_.empty()) {
            // It leads its own process group: it goes with what it runs.
            run("kill -- -" + pid_ + " 2>/dev/null || true\n" +
                shellWaitFor("nobody's race (process group " + pid_ + ") to end", 60,
                             "! kill -0 -- -" + pid_ + " 2>/dev/null",
                             "ps -o pid,args -g " + pid_) +
                restore_);
            pid_.clear();
        }
        return passes();
    }

    // Waits until it made at least n passes (while it runs, so that what the
    // test holds meanwhile is raced for certain).
    testing::AssertionResult awaitPasses(int n, int seconds = 120) const {
        return waitInUnit(unit_, std::to_string(n) + " pass(es) of nobody's race", seconds,
                          "[ \"$(cat " + shellQuote(counter_) + " 2>/dev/null | wc -l)\" -ge " +
                              std::to_string(n) + " ]",
                          "echo passes: $(cat " + shellQuote(counter_) +
                              " 2>/dev/null | wc -l); ps -o pid,args -g " + pid_);
    }

private:
    int passes() const {
        return std::stoi("0" +
                         trimmed(run("cat " + shellQuote(counter_) + " 2>/dev/null | wc -l")));
    }
    static std::string trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }
    std::string run(const std::string &script) const {
        const RunResult r = unit_.sh("set -e\n" + script);
        EXPECT_EQ(r.status, 0) << unit_.name() << ": " << script << "\n" << r.out;
        return r.out;
    }

    const Unit &unit_;
    std::string counter_;
    std::string restore_;
    std::string pid_;
};

// nobody swaps dir (nobody's, in a directory anyone writes) for a link to
// target: once, or back and forth until stopped (which puts dir back).
inline std::unique_ptr<NobodyRace> swapDirForLink(const Unit &unit, const std::string &dir,
                                                  const std::string &target, bool repeat,
                                                  const std::string &when = "true") {
    const std::string d = shellQuote(dir), real = shellQuote(dir + ".real");
    const std::string swap = "mv " + d + " " + real + " && ln -s " + shellQuote(target) + " " + d;
    return std::make_unique<NobodyRace>(unit,
                                        repeat ? swap + "; sleep 0.01; rm -f " + d + "; mv " +
                                                     real + " " + d + " 2>/dev/null; sleep 0.01"
                                               : swap,
                                        repeat, dir + ".swaps",
                                        "if [ -L " + d + " ]; then rm " + d + "; fi\nif [ -d " +
                                            real + " ]; then mv " + real + " " + d + "; fi",
                                        when);
}

// nobody swaps dir for a link to target once, while `held` holds a
// transfer (so that the swap lands while its worker runs, every time); the
// transfer goes on once the swap is made.
inline std::unique_ptr<NobodyRace> swapDirForLinkWhileHeld(const Unit &unit, HeldBtrfs &held,
                                                           const std::string &dir,
                                                           const std::string &target) {
    EXPECT_TRUE(held.awaitHeld());
    std::unique_ptr<NobodyRace> swaps = swapDirForLink(unit, dir, target, false);
    EXPECT_TRUE(swaps->awaitPasses(1));
    held.release();
    return swaps;
}

// nobody makes and removes a link at path toward target, over and over.
inline std::unique_ptr<NobodyRace> flipLink(const Unit &unit, const std::string &path,
                                            const std::string &target) {
    const std::string p = shellQuote(path);
    return std::make_unique<NobodyRace>(
        unit,
        "ln -sfn " + shellQuote(target) + " " + p + "; sleep 0.01; rm -f " + p + "; sleep 0.01",
        true, path + ".flips", "rm -f " + p);
}

// The victim of these races: "/etc/victim/keep.txt", 9 bytes of mode 0644.
inline const char *victimSetup() {
    return "mkdir -p /etc/victim && printf 'victim!!\\n' > /etc/victim/keep.txt && "
           "chmod 644 /etc/victim/keep.txt";
}

// What must stay as it is: the victim's file (bytes and mode), what its
// directory holds, and no file an export or import names in root's home.
inline std::string victimState(const Unit &unit) {
    const RunResult r = unit.sh(
        "stat -c '%a %s' /etc/victim/keep.txt && sha256sum /etc/victim/keep.txt && "
        "ls -A /etc/victim && { ls -A /root | grep -E "
        "'keep.txt|name.exp|x.exp|[.]export-' || true; }");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

}  // namespace TidewellTest
