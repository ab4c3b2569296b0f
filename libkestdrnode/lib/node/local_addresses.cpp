/*
 * Lists the IPv4 addresses of interfaces that are up, leaving out loopback and holding the ppp0
 * address back to the end. Conn::listLocal builds its connections in this order. A failed
 * getifaddrs gives an empty list.
 */
#include "local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>

namespace KestDRNode {

namespace {

// The point-to-point link the unit's PPPoE client brings up.
const char kPPPoELink[] = "ppp0";

}  // namespace

std::vector<std::string> ListLocalIPv4Addresses() {
    std::vector<std::string> addrs;
    std::string pppoe;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return addrs;
    for (struct ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        // getifaddrs may report an interface without an address, so the null test has to come
        // before sa_family is read.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *in = reinterpret_cast<const struct sockaddr_in *>(i->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr) continue;
        if (i->ifa_name != nullptr && strcmp(i->ifa_name, kPPPoELink) == 0) {
            // Only the first ppp0 address is kept.
            if (pppoe.empty()) pppoe = text;
        } else {
            addrs.push_back(text);
        }
    }
    freeifaddrs(list);
    if (!pppoe.empty()) addrs.push_back(pppoe);
    return addrs;
}

}  // namespace KestDRNode
