// The frames' three words on the wire, byte for byte.
#include "transport/replica_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace KestBtrfsReplica;

// The pointer pair selects the vector's range constructor. sizeof gives the full length only
// because bytes is an array member; with a pointer it would give the pointer's size.
std::vector<unsigned char> bytesOf(const ReplicaCodec::Wire &w) {
    return {w.bytes, w.bytes + sizeof(w.bytes)};
}

// Header and ack share one layout, so each row runs through both; only the third word changes
// meaning, len in one and result in the other.
TEST(ReplicaCodec, WordsTravelBigEndianAndComeBackAsTheyWent) {
    // Values with unequal bytes expose a wrong byte order: 65283 is 0xFF03 and must end in FF 03,
    // and 65536 must give 0, 1, 0, 0.
    const struct {
        uint32_t a, b, c;
        std::vector<unsigned char> wire;
    } table[] = {
        {CMD_TOKEN, 0, 36, {0, 0, 0x22, 0x66, 0, 0, 0, 0, 0, 0, 0, 0x24}},
        {CMD_SEND, 7, 65536, {0, 0, 0x22, 0x69, 0, 0, 0, 7, 0, 1, 0, 0}},
        {CMD_VERSION, 0, 65283, {0, 0, 0x22, 0x65, 0, 0, 0, 0, 0, 0, 0xFF, 0x03}},
        {0xFFFFFFFFu, 0x01020304u, 0, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0, 0, 0, 0}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(std::to_string(row.a));
        EXPECT_EQ(bytesOf(ReplicaCodec::encodeHeader({row.a, row.b, row.c})), row.wire);
        EXPECT_EQ(bytesOf(ReplicaCodec::encodeAck({row.a, row.b, row.c})), row.wire);
        // Decoding starts from the table's bytes, not the encoder's output, so matching mistakes
        // in both directions cannot cancel out.
        const ReplicaCmdHeader h = ReplicaCodec::decodeHeader(row.wire.data());
        EXPECT_EQ(h.cmd, row.a);
        EXPECT_EQ(h.seq, row.b);
        EXPECT_EQ(h.len, row.c);
        const ReplicaAck ack = ReplicaCodec::decodeAck(row.wire.data());
        EXPECT_EQ(ack.cmd, row.a);
        EXPECT_EQ(ack.seq, row.b);
        EXPECT_EQ(ack.result, row.c);
    }
    EXPECT_STREQ(ReplicaCodec::commandName(CMD_UPDATE), "CMD_UPDATE");
    // A number without a name gives a fixed text, not null.
    EXPECT_STREQ(ReplicaCodec::commandName(9999), "unknown command");
}

}  // namespace
