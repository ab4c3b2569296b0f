// The receive-token map of a unit as tests touch it from a shell.
#pragma once

#include <string>

namespace TidewellTest {

// A script that marks token as held by a receive in the unit's token map,
// as a running session would.
inline std::string holdReceiveTokenScript(const std::string &token) {
    return "python3 - /usr/kest/etc/kestbtrfsreplica/btrfs_snap_replica_recv_token " + token +
           " <<'EOS'\n"
           "import json, sys\n"
           "path, token = sys.argv[1], sys.argv[2]\n"
           "tokens = json.load(open(path))\n"
           "tokens[token]['lock'] = 'yes'\n"
           "json.dump(tokens, open(path, 'w'))\n"
           "EOS";
}

}  // namespace TidewellTest
