/*
 * Reduces a socket address or numeric text to a family and eight bytes that can be compared,
 * ordered and hashed. Both ways in clear the key first and end in the same two setters, so one
 * address gives one key whichever way it came.
 */
#include "room/address_key.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <functional>

namespace room {

namespace {

bool IsV4Mapped(const uint8_t *a) {
    static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(a, kPrefix, sizeof kPrefix) == 0;
}

}  // namespace

void AddressKey::SetV4(const uint8_t *four) {
    family_ = AF_INET;
    // Equality compares all eight bytes, so the four unused ones must be zero.
    bytes_.fill(0);
    std::memcpy(bytes_.data(), four, 4);
}

void AddressKey::SetV6(const uint8_t *sixteen) {
    if (IsV4Mapped(sixteen)) {
        SetV4(sixteen + 12);
        return;
    }
    family_ = AF_INET6;
    // Copies just the first 8 of the 16 bytes, so 2001:db8:1:2::5 and 2001:db8:1:2::9 give the
    // same key.
    std::memcpy(bytes_.data(), sixteen, bytes_.size());
}

bool AddressKey::Assign(const sockaddr *addr, socklen_t len) {
    *this = AddressKey();
    if (addr == nullptr) return false;
    if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(addr);
        SetV4(reinterpret_cast<const uint8_t *>(&in->sin_addr));
        return true;
    }
    if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(addr);
        SetV6(in6->sin6_addr.s6_addr);
        return true;
    }
    return false;
}

// An IPv6 key's own text does not read back, since inet_pton takes no "/64".
bool AddressKey::AssignText(const std::string &text) {
    *this = AddressKey();
    in_addr a4{};
    if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
        SetV4(reinterpret_cast<const uint8_t *>(&a4));
        return true;
    }
    in6_addr a6{};
    if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
        SetV6(a6.s6_addr);
        return true;
    }
    return false;
}

// The result of Assign is dropped; callers tell failure by IsSet().
AddressKey AddressKey::FromSockaddr(const sockaddr *addr, socklen_t len) {
    AddressKey k;
    k.Assign(addr, len);
    return k;
}

AddressKey AddressKey::FromText(const std::string &text) {
    AddressKey k;
    k.AssignText(text);
    return k;
}

std::string AddressKey::ToString() const {
    char buf[INET6_ADDRSTRLEN] = "";
    if (family_ == AF_INET) {
        inet_ntop(AF_INET, bytes_.data(), buf, sizeof buf);
        return buf;
    }
    if (family_ == AF_INET6) {
        uint8_t full[16] = {};
        std::memcpy(full, bytes_.data(), bytes_.size());
        inet_ntop(AF_INET6, full, buf, sizeof buf);
        return std::string(buf) + "/64";
    }
    return "";
}

size_t AddressKey::Hash::operator()(const AddressKey &k) const {
    uint64_t v = 0;
    // The eight bytes fill the integer exactly; the family then separates keys whose bytes are
    // equal.
    std::memcpy(&v, k.bytes_.data(), sizeof v);
    return std::hash<uint64_t>()(v) ^ static_cast<size_t>(k.family_);
}

}  // namespace room
