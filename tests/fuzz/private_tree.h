// A mount namespace of this process in which the engine's fixed paths may be
// written: /usr, /etc and /var are overlays whose changes stay in memory, /run/lock a
// tmpfs, "/sbin/btrfs" a stand-in that only reads its input (a receive that
// never fails), and a scratch directory stands for a volume. Leaving the
// process leaves nothing behind.
#pragma once

#include <string>

namespace TidewellFuzz {

// Enters the namespace once (needs root); the scratch volume's path.
const std::string &enterPrivateTree();

// The private tree with the rest of the system sealed, for code that may
// write anywhere: /run is an overlay as well whose changes stay in memory,
// /tmp a tmpfs, the root file system read-only (a write elsewhere
// fails rather than lands), and a network namespace whose only link is down
// (a peer, a name server or a download fails at once). The directories
// libFuzzer writes to, named in argv (the first corpus directory and the
// artifact prefix), stay writable. Enters once.
void enterPrivateSystem(int argc, char **argv);

}  // namespace TidewellFuzz
