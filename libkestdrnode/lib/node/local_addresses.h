#pragma once

#include <string>
#include <vector>

namespace KestDRNode {

// The IPv4 addresses of this unit's interfaces that are up, in the system's
// order, loopback left out (no peer reaches this unit there), and the address
// of the PPPoE link last: peers on the local networks come first.
std::vector<std::string> ListLocalIPv4Addresses();

}  // namespace KestDRNode
