// A mount namespace of this process in which the engine's fixed paths may be
// written: /usr is an overlay whose changes stay in memory, /run/lock a
// tmpfs, "/sbin/btrfs" a stand-in that only reads its input (a receive that
// never fails), and a scratch directory stands for a volume. Leaving the
// process leaves nothing behind.
#pragma once

#include <string>

namespace TidewellFuzz {

// Enters the namespace once (needs root); the scratch volume's path.
const std::string &enterPrivateTree();

}  // namespace TidewellFuzz
