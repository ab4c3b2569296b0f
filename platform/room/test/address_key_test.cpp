/*
 * Checks how AddressKey groups addresses: IPv4 by the whole address, IPv6 by its first 64 bits,
 * and IPv4-mapped IPv6 as plain IPv4. The tests build keys from text and from socket addresses,
 * and expect both ways to give equal keys.
 */
#include "room/address_key.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <unordered_set>

namespace {

using room::AddressKey;

struct SameKeyCase {
    const char *a;
    const char *b;
    bool same;
};

TEST(AddressKey, GroupsAddressesAsCallersShareRoom) {
    const SameKeyCase cases[] = {
        {"192.0.2.7", "192.0.2.7", true},
        {"192.0.2.7", "192.0.2.8", false},  // IPv4 counts whole
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"::ffff:192.0.2.7", "192.0.2.7", true},  // mapped counts as IPv4
        {"::ffff:192.0.2.7", "::ffff:192.0.2.8", false},
        {"::1", "::2", true},
        {"0.0.0.1", "::1", false},  // families never meet
    };
    // Both keys must be set before they are compared, since two unset keys could otherwise pass
    // for a matching pair.
    for (const auto &c : cases) {
        AddressKey a = AddressKey::FromText(c.a), b = AddressKey::FromText(c.b);
        ASSERT_TRUE(a.IsSet()) << c.a;
        ASSERT_TRUE(b.IsSet()) << c.b;
        EXPECT_EQ(a == b, c.same) << c.a << " vs " << c.b;
        // Ordering has to agree with equality: two keys are the same exactly when neither is less
        // than the other. An ordered container would otherwise split or merge groups.
        EXPECT_EQ(c.same, !(a < b) && !(b < a)) << c.a << " vs " << c.b;
        // Only equal keys must hash alike; unequal ones may collide, so nothing is asked of them.
        if (c.same) EXPECT_EQ(AddressKey::Hash()(a), AddressKey::Hash()(b));
    }
}

TEST(AddressKey, NamesTheGroup) {
    EXPECT_EQ(AddressKey::FromText("192.0.2.7").ToString(), "192.0.2.7");
    EXPECT_EQ(AddressKey::FromText("::ffff:10.1.2.3").ToString(), "10.1.2.3");
    // The last four groups, 5:6 among them, are dropped and the prefix length is shown; IPv4 names
    // carry no such suffix.
    EXPECT_EQ(AddressKey::FromText("2001:db8:1:2:3:4:5:6").ToString(), "2001:db8:1:2::/64");
    EXPECT_EQ(AddressKey().ToString(), "");
}

TEST(AddressKey, RefusesWhatIsNoAddress) {
    for (const char *bad : {"", "host.example", "192.0.2", "2001:db8::1/64", "192.0.2.7 "}) {
        // The key starts out set, so the check after AssignText proves that a refused text clears
        // the old address instead of leaving it in place.
        AddressKey k = AddressKey::FromText("192.0.2.1");
        EXPECT_FALSE(k.AssignText(bad)) << bad;
        EXPECT_FALSE(k.IsSet()) << bad;
    }
    sockaddr unix_addr{};
    unix_addr.sa_family = AF_UNIX;
    EXPECT_FALSE(AddressKey::FromSockaddr(&unix_addr, sizeof unix_addr).IsSet());
    sockaddr_in6 short6{};
    short6.sin6_family = AF_INET6;
    // The family says IPv6 but the length given is that of the smaller sockaddr_in, so the key
    // must be refused rather than read beyond the stated length.
    EXPECT_FALSE(
        AddressKey::FromSockaddr(reinterpret_cast<sockaddr *>(&short6), sizeof(sockaddr_in))
            .IsSet());
    EXPECT_FALSE(AddressKey::FromSockaddr(nullptr, 0).IsSet());
}

TEST(AddressKey, ReadsSocketAddressesOfBothFamilies) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    // The text form has no port, so equality with it also shows that the port plays no part in the
    // key.
    in.sin_port = htons(5566);
    inet_pton(AF_INET, "198.51.100.9", &in.sin_addr);
    EXPECT_EQ(AddressKey::FromSockaddr(reinterpret_cast<sockaddr *>(&in), sizeof in),
              AddressKey::FromText("198.51.100.9"));

    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(5566);
    inet_pton(AF_INET6, "::ffff:198.51.100.9", &in6.sin6_addr);
    EXPECT_EQ(AddressKey::FromSockaddr(reinterpret_cast<sockaddr *>(&in6), sizeof in6),
              AddressKey::FromText("198.51.100.9"));
    // Reuses in6 with a native IPv6 address: the 1::2 in its lower half must vanish from the key.
    inet_pton(AF_INET6, "2001:db8:aa:bb:1::2", &in6.sin6_addr);
    EXPECT_EQ(AddressKey::FromSockaddr(reinterpret_cast<sockaddr *>(&in6), sizeof in6),
              AddressKey::FromText("2001:db8:aa:bb::"));
}

TEST(AddressKey, KeysAHashSetByGroup) {
    std::unordered_set<AddressKey, AddressKey::Hash> set;
    // Fifty different addresses that share the prefix 2001:db8:0:1 make one entry.
    for (int i = 1; i <= 50; ++i)
        set.insert(AddressKey::FromText("2001:db8:0:1::" + std::to_string(i)));
    set.insert(AddressKey::FromText("10.0.0.1"));
    set.insert(AddressKey::FromText("::ffff:10.0.0.1"));
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
