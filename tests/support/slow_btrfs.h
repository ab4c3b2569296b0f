// Makes a unit's btrfs tool slow, so that a transfer is seen running: send
// streams handed out, or the streams of "receive -e" taken in, at about
// 20 MiB/s. The real tool stays at /sbin/btrfs.real.
#pragma once

#include <string>

namespace TidewellTest {

// A script for the unit's shell; which is "send" or "receive".
inline std::string slowBtrfsScript(const std::string &which) {
    const std::string send = which == "send" ? "true" : "false";
    const std::string receive = which == "receive" ? "true" : "false";
    return R"SH(set -e
[ -e /sbin/btrfs.real ] || cp "$(readlink -f /sbin/btrfs)" /sbin/btrfs.real
cat > /sbin/btrfs <<'EOS'
#!/bin/bash
throttle() {
    while dd bs=1M count=1 iflag=fullblock status=none of=/tmp/blk.$$ && [ -s /tmp/blk.$$ ]; do
        cat /tmp/blk.$$ || exit 1; sleep 0.05
    done
    rm -f /tmp/blk.$$
}
if [ "$1" = send ] && )SH" +
           send + R"SH(; then
    set -o pipefail
    /sbin/btrfs.real "$@" | throttle
    exit $?
fi
if [ "$1" = receive ] && [ "$2" = -e ] && )SH" +
           receive + R"SH(; then
    throttle | /sbin/btrfs.real "$@"
    exit $?
fi
exec /sbin/btrfs.real "$@"
EOS
chmod 755 /sbin/btrfs)SH";
}

}  // namespace TidewellTest
