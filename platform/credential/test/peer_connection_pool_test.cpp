// How long a kept connection may idle and still be used, from what the
// host's last answer said it keeps one.
#include "peer_connection_pool.h"

#include <gtest/gtest.h>

namespace {

using KEST::PeerConnectionPool;

TEST(PeerConnectionPool, AConnectionIdlesWellUnderWhatTheHostSaidItKeepsIt) {
    const struct {
        const char *header;  // "Keep-Alive", null when the answer had none
        long idle;
    } cases[] = {
        // No word: the host's short clock (10 s) is assumed.
        {nullptr, PeerConnectionPool::kKeptIdleSeconds},
        {"", PeerConnectionPool::kKeptIdleSeconds},
        {"max=100", PeerConnectionPool::kKeptIdleSeconds},
        {"timeout=abc", PeerConnectionPool::kKeptIdleSeconds},
        {"timeout=-5", PeerConnectionPool::kKeptIdleSeconds},
        {"timeout=10", 4},
        {"timeout=30", 24},
        {"TimeOut=30", 24},
        {"max=5, timeout=30", 24},
        {"timeout=30, max=5", 24},
        {"timeout=30x", PeerConnectionPool::kKeptIdleSeconds},
        // Too short for any margin: used again only within the second.
        {"timeout=3", 0},
        // A host that says it keeps one for ever is not taken at its word.
        {"timeout=99999999999999999999", PeerConnectionPool::kKeptIdleSeconds},
        {"timeout=100000", 294},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header == nullptr ? "(none)" : c.header);
        EXPECT_EQ(PeerConnectionPool::KeptIdleSecondsFor(c.header), c.idle);
    }
}

}  // namespace
