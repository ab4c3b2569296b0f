// A unit's btrfs tool wrapped by a test: the lines given run first, for
// each call, then the real tool (kept at /sbin/btrfs.real).
#pragma once

#include <string>

namespace TidewellTest {

// A script for the unit that installs the wrapper.
inline std::string wrappedBtrfs(const std::string &first) {
    return "set -e\n"
           "[ -e /sbin/btrfs.real ] || cp \"$(readlink -f /sbin/btrfs)\" /sbin/btrfs.real\n"
           "cat > /sbin/btrfs <<'EOS'\n#!/bin/bash\n" +
           first + "\nexec /sbin/btrfs.real \"$@\"\nEOS\nchmod 755 /sbin/btrfs\n";
}

// The btrfs tool's send never gets going: a transfer's worker waits in
// state 1.
inline std::string stuckSend() { return wrappedBtrfs("[ \"$1\" = send ] && exec sleep 120"); }

}  // namespace TidewellTest
