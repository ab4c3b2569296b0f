// The transfer protocol's frames on the wire: a command header (cmd, seq,
// len) followed by len payload bytes, and the acknowledgement (cmd, seq,
// result); three 32-bit words each, in network byte order. The sender, the
// receiver and the test client all read and write them through here.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "kestbtrfsreplica/btrfs_replica_def.h"

namespace KestBtrfsReplica {
namespace ReplicaCodec {

// The 12 bytes of three words.
struct Wire {
    unsigned char bytes[SNAP_REPLICA_HEADER_SIZE];
};

inline Wire encodeWords(uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t words[3] = {htonl(a), htonl(b), htonl(c)};
    Wire w;
    memcpy(w.bytes, words, sizeof(w.bytes));
    return w;
}

inline void decodeWords(const void *bytes, uint32_t &a, uint32_t &b, uint32_t &c) {
    uint32_t words[3];
    memcpy(words, bytes, sizeof(words));
    a = ntohl(words[0]);
    b = ntohl(words[1]);
    c = ntohl(words[2]);
}

inline Wire encodeHeader(const ReplicaCmdHeader &h) { return encodeWords(h.cmd, h.seq, h.len); }
inline Wire encodeAck(const ReplicaAck &a) { return encodeWords(a.cmd, a.seq, a.result); }

inline ReplicaCmdHeader decodeHeader(const void *bytes) {
    ReplicaCmdHeader h;
    decodeWords(bytes, h.cmd, h.seq, h.len);
    return h;
}
inline ReplicaAck decodeAck(const void *bytes) {
    ReplicaAck a;
    decodeWords(bytes, a.cmd, a.seq, a.result);
    return a;
}

// The command's name for log lines; "unknown command" for other codes.
inline const char *commandName(uint32_t cmd) {
    switch (cmd) {
        case CMD_STOP:
            return "CMD_STOP";
        case CMD_COUNT:
            return "CMD_COUNT";
        case CMD_TEST_CONNECT:
            return "CMD_TEST_CONNECT";
        case CMD_SSL:
            return "CMD_SSL";
        case CMD_VERSION:
            return "CMD_VERSION";
        case CMD_TOKEN:
            return "CMD_TOKEN";
        case CMD_LOCK:
            return "CMD_LOCK";
        case CMD_NAME:
            return "CMD_NAME";
        case CMD_SEND:
            return "CMD_SEND";
        case CMD_UPDATE:
            return "CMD_UPDATE";
        case CMD_END:
            return "CMD_END";
        default:
            return "unknown command";
    }
}

}  // namespace ReplicaCodec
}  // namespace KestBtrfsReplica
