// Which peer may have a receive token for a directory of this unit: the one
// that a replica record of this unit names as its peer and receives from into
// that directory. A peer asks over the web API host with the node session it
// holds here, which carries its node id.
#pragma once

#include <string>

namespace KestBtrfsReplica {

class ReceiveBinding {
public:
    ReceiveBinding() = delete;

    // Whether the caller that presented the session stored under sessionKey
    // (the host's key of it, never the session itself) is the peer of a
    // replica record that receives into dir on this unit.
    static bool PeerReceivesInto(const std::string &sessionKey, const std::string &dir);

    // The node id that the session stored under sessionKey carries; "" for
    // none (a login of the host, or no such session).
    static std::string NodeOfSession(const std::string &sessionKey);
};

}  // namespace KestBtrfsReplica
