// The order in which a receive session takes commands. Before a valid token
// nothing but VERSION, SSL, TOKEN and TEST_CONNECT is taken, so a peer
// without a token can neither name, write nor delete anything; a snapshot's
// blocks, count and placement need the snapshot's NAME first.
#pragma once

#include <cstdint>

namespace KestBtrfsReplica {

class RecvSessionGate {
public:
    // Whether the command may come now. Unknown codes are not the gate's to
    // refuse: the session answers them as unknown.
    bool allows(uint32_t cmd) const;

    void tlsChosen() { _tls = true; }
    void tokenAccepted() { _token = true; }
    void snapshotNamed() { _named = true; }
    void snapshotPlaced() { _named = false; }

private:
    bool _tls = false;
    bool _token = false;
    bool _named = false;
};

}  // namespace KestBtrfsReplica
