// Runs the transport tests that need a unit of their own: TLS with the
// receive server's certificate pair, and a host name of two address families.
#include <gtest/gtest.h>

#include "support/test_unit.h"

TEST(TcpSocketTls, AndDualHostTestsPassInsideAUnit) {
    TidewellTest::Unit unit("tls-transport", {"128M"});
    ASSERT_TRUE(unit.ok());
    ASSERT_EQ(
        unit.sh("printf '::1 tidewell-dual\\n127.0.0.1 tidewell-dual\\n' >> /etc/hosts").status, 0);
    TidewellTest::RunResult r = unit.exec({TCP_SOCKET_TLS_INSIDE});
    EXPECT_EQ(r.status, 0) << r.out;
}
