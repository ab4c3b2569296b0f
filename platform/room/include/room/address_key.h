#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>

namespace room {

// The address a connection is counted under when callers share room: an IPv4
// address whole, an IPv6 address by its /64 (one holder of a /64 has all of it),
// and an IPv4-mapped IPv6 address as the IPv4 address it carries.
class AddressKey {
public:
    AddressKey() = default;

    // False (and the key left unset) for an address of another family or a
    // length too short for its family.
    bool Assign(const sockaddr *addr, socklen_t len);
    // Numeric text of either family; false for anything else.
    bool AssignText(const std::string &text);

    static AddressKey FromSockaddr(const sockaddr *addr, socklen_t len);
    static AddressKey FromText(const std::string &text);

    bool IsSet() const { return family_ != 0; }
    // "192.0.2.7" or "2001:db8:1:2::/64"; "" when unset.
    std::string ToString() const;

    bool operator==(const AddressKey &o) const {
        return family_ == o.family_ && bytes_ == o.bytes_;
    }
    bool operator!=(const AddressKey &o) const { return !(*this == o); }
    bool operator<(const AddressKey &o) const {
        return family_ != o.family_ ? family_ < o.family_ : bytes_ < o.bytes_;
    }

    struct Hash {
        size_t operator()(const AddressKey &k) const;
    };

private:
    void SetV4(const uint8_t *four);
    void SetV6(const uint8_t *sixteen);

    int family_ = 0;                  // AF_INET, AF_INET6 or 0 when unset
    std::array<uint8_t, 8> bytes_{};  // IPv4: 4 bytes then zeros; IPv6: the /64
};

}  // namespace room
