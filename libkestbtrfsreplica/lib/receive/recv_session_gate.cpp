#include "receive/recv_session_gate.h"

#include "kestbtrfsreplica/btrfs_replica_def.h"

namespace KestBtrfsReplica {

bool RecvSessionGate::allows(uint32_t cmd) const {
    switch (cmd) {
        case CMD_VERSION:
        case CMD_TEST_CONNECT:
        case CMD_TOKEN:
            return !_token;
        case CMD_SSL:
            return !_token && !_tls;
        case CMD_LOCK:
        case CMD_STOP:
        case CMD_END:
            return _token;
        case CMD_NAME:
            // One snapshot at a time: the next comes after the last is placed.
            return _token && !_named;
        case CMD_SEND:
        case CMD_COUNT:
        case CMD_UPDATE:
            return _named;
        default:
            return true;
    }
}

}  // namespace KestBtrfsReplica
