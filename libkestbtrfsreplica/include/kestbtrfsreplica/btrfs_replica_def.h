// Words of the snapshot transfer protocol on TCP port 5566: a 12-byte
// command header (cmd, seq, len) followed by len payload bytes, answered by
// a 12-byte acknowledgement (cmd, seq, result). All words travel as 32-bit
// unsigned integers in network byte order; in memory they are in host order
// (the engine's codec converts them: lib/transport/replica_codec.h).
#pragma once

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>

namespace KestBtrfsReplica {

enum ReplicaCmdCode : uint32_t {
    CMD_STOP = 8801,
    CMD_COUNT = 8802,
    CMD_TEST_CONNECT = 8803,
    CMD_SSL = 8804,
    CMD_VERSION = 8805,
    CMD_TOKEN = 8806,
    CMD_LOCK = 8807,
    CMD_NAME = 8808,
    CMD_SEND = 8809,
    CMD_UPDATE = 8810,
    CMD_END = 8811,
};

// Protocol versions a sender announces and a receiver answers.
constexpr int SNAP_REPLICA_VERSION_BASE = 65281;    // 0xFF01: share locks and metadata, no TLS
constexpr int SNAP_REPLICA_VERSION_SSL = 65282;     // 0xFF02: TLS choice, locks ignored
constexpr int SNAP_REPLICA_VERSION_RESUME = 65283;  // 0xFF03: resumable receive
constexpr int SNAP_REPLICA_VERSION = SNAP_REPLICA_VERSION_RESUME;

// Payloads of CMD_SSL.
constexpr int SNAP_REPLICA_SSL_ON = 4352;
constexpr int SNAP_REPLICA_SSL_OFF = 4353;

constexpr int SNAP_REPLICA_PORT = 5566;
// CMD_VERSION, CMD_SSL and CMD_TEST_CONNECT carry text NUL-padded to this size.
constexpr size_t SNAP_REPLICA_FIXED_PAYLOAD = 1024;
// The largest payload of any command; also the largest CMD_SEND block.
constexpr size_t SNAP_REPLICA_MAX_PAYLOAD = 65536;
constexpr size_t SNAP_REPLICA_HEADER_SIZE = 12;

struct ReplicaCmdHeader {
    uint32_t cmd;
    uint32_t seq;
    uint32_t len;
};

struct ReplicaCmd {
    ReplicaCmdHeader header;
    char *data;  // the receiver's payload buffer
};

struct ReplicaAck {
    uint32_t cmd;
    uint32_t seq;
    uint32_t result;
};

static_assert(sizeof(ReplicaCmdHeader) == SNAP_REPLICA_HEADER_SIZE, "the header has no padding");
static_assert(sizeof(ReplicaAck) == SNAP_REPLICA_HEADER_SIZE, "the acknowledgement has no padding");

}  // namespace KestBtrfsReplica
