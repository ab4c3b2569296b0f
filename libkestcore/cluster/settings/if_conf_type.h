// The conf type of an interface setting: the bond keys for bonded interfaces.
#pragma once

#include "kestcore/cluster.h"

namespace kestcluster {

inline int ifConfType(const HAIfName &name, int kind) {
    bool bonded = name.type == HA_IF_TYPE_BOND || name.type == HA_IF_TYPE_OVS_BOND;
    return (bonded ? HA_CONF_HA_BOND_IF : HA_CONF_HA_IF) + kind;
}

}  // namespace kestcluster
