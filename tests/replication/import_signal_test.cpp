// An import worker that a fatal signal reaches (SIGSEGV, SIGSYS) or a file
// size limit stops (SIGXFSZ), inside a unit on real btrfs: the worker records
// the transfer as stopped (state 3) with no pid left to signal, gives its
// receive token back, exits with 250, and no snapshot stands at a final name.
#include <gtest/gtest.h>

#include <string>

#include "support/test_unit.h"
#include "support/wait_for.h"

using TidewellTest::shellQuote;
using TidewellTest::Unit;

namespace {

const std::string kDriver = shellQuote(EXPORT_IMPORT_DRIVER);
const char kTokenFile[] = "/usr/kest/etc/kestbtrfsreplica/btrfs_snap_replica_recv_token";

// The receive side trickles its stream, so that the import is still running
// when the signal comes.
const char kSlowReceive[] = R"(
set -e
real=/usr/bin/btrfs
if [ -e /usr/sbin/btrfs ] && [ ! -e /usr/sbin/btrfs.real ]; then
    mv /usr/sbin/btrfs /usr/sbin/btrfs.real
fi
[ -e /usr/sbin/btrfs.real ] && real=/usr/sbin/btrfs.real
cat > /usr/sbin/btrfs <<EOS
#!/bin/bash
if [ "\$1" = receive ]; then
    set -o pipefail
    { head -c 300000; while dd bs=65536 count=1 iflag=fullblock status=none; do sleep 0.2; done; } \
        | $real "\$@"
    exit
fi
exec $real "\$@"
EOS
chmod 755 /usr/sbin/btrfs
btrfs subvolume create /volume1/data >/dev/null
head -c 24M /dev/urandom > /volume1/data/random
mkdir -p /volume1/snaps
btrfs subvolume snapshot -r /volume1/data /volume1/snaps/s1 >/dev/null
)";

std::string token(int n) { return "00000000-0000-4000-8000-00000000000" + std::to_string(n); }

std::string statusField(const std::string &tok, const std::string &field) {
    return "$(tr -d '\\000' < /usr/local/kestbtrfsreplica/" + tok + " | sed 's/.*\"" + field +
           "\":\\(-\\?[0-9]*\\).*/\\1/')";
}

}  // namespace

TEST(ImportWorker, FatalSignalsEndItAsStoppedAndGiveTheTokenBack) {
    Unit u("import-signal", {"1G"});
    ASSERT_TRUE(u.ok());
    ASSERT_EQ(u.sh(std::string(kSlowReceive) + kDriver + " export " + token(0) +
                   " /volume1/f - - - /volume1/snaps/s1 >/dev/null")
                  .status,
              0);
    int n = 0;
    for (const char *sig : {"SEGV", "SYS", "XFSZ"}) {
        SCOPED_TRACE(sig);
        const std::string tok = token(++n);
        // Wait until the worker has recorded its pid and received some bytes,
        // check the token is held, signal the recorded pid, collect:
        // "exit-status state pid token-entries snapshots-at-final-names".
        const std::string script =
            "rm -rf /volume1/recv && mkdir /volume1/recv\n" + kDriver + " import " + tok +
            " /volume1/recv /volume1/recv /volume1/f - >/dev/null 2>&1 & worker=$!\n" +
            TidewellTest::shellWaitFor("the worker's first received bytes", 60,
                                       "tr -d '\\000' 2>/dev/null < /usr/local/kestbtrfsreplica/" +
                                           tok + " | grep -q '\"sync_size\":[1-9]'",
                                       "tr -d '\\000' < /usr/local/kestbtrfsreplica/" + tok) +
            "grep -q " + tok + " " + kTokenFile + " || echo token-not-held\n" + "kill -" + sig +
            " " + statusField(tok, "pid") + "\nwait $worker; rc=$?\n" + "echo $rc " +
            statusField(tok, "state") + " " + statusField(tok, "pid") + " " + "$(grep -c " + tok +
            " " + kTokenFile + ") $(ls -A /volume1/recv | grep -vc '^@')";
        TidewellTest::RunResult r = u.sh(script);
        EXPECT_EQ(r.out, "250 3 -1 0 0\n") << r.out << u.syslog();
    }
}
