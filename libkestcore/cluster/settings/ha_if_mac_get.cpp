/*
 * Gives the MAC address for an interface index as text: the conf value while HA is running,
 * otherwise, or when that read fails, the hardware address the kernel reports for the "ovs_eth"
 * interface of that index.
 */
#include <errno.h>
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "cluster_internal.h"

static const char kSource[] = "ha";

namespace {

int macGet(unsigned int index, char *buf, int size) {
    if (!buf || size <= 0) {
        HA_ERR("%s", strerror(EINVAL));
        return -1;
    }
    if (HAIsRunning()) {
        memset(buf, 0, static_cast<size_t>(size));
        if (HAConfGet(HA_CONF_HA_MAC, static_cast<int>(index), buf, size) == 0) return 0;
    } else {
        HA_INFO("HA is not running");
    }
    // The socket is only a handle for the ioctl; nothing is sent through it.
    kestcore::Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return -1;
    ifreq req{};
    snprintf(req.ifr_name, sizeof(req.ifr_name), "ovs_eth%u", index);
    if (ioctl(sock.get(), SIOCGIFHWADDR, &req) != 0) {
        HA_ERR("Failed to get original mac: %s. %s", req.ifr_name, strerror(errno));
        return -1;
    }
    const unsigned char *mac = reinterpret_cast<const unsigned char *>(req.ifr_hwaddr.sa_data);
    // A whole address takes 18 bytes with its terminator; snprintf cuts it for a smaller buffer.
    snprintf(buf, static_cast<size_t>(size), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1],
             mac[2], mac[3], mac[4], mac[5]);
    return 0;
}

}  // namespace

int HAIfMacGet(unsigned int index, char *buf, int size) {
    kestcluster::PriorityRaise raise;
    return macGet(index, buf, size);
}
