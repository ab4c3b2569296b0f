/*
 * Turns a configuration type into the real type behind it. Real types pass through unchanged;
 * virtual ones depend on which host of the pair this unit is and are looked up by host direction.
 */
#include <errno.h>
#include <string.h>

#include "conf_internal.h"

static const char kSource[] = "conf";

namespace {

// Real types of the virtual types 41 to 48, by host direction (0: the unit
// is "host0").
constexpr int kVirtual[2][HA_CONF_LAST_VIRTUAL - HA_CONF_LAST_REAL] = {
    {HA_CONF_DRBD_IP0, HA_CONF_DRBD_IP1, HA_CONF_HOST0, HA_CONF_HOST1, HA_CONF_IP0, HA_CONF_IP1,
     HA_CONF_MAC0, HA_CONF_MAC1},
    {HA_CONF_DRBD_IP1, HA_CONF_DRBD_IP0, HA_CONF_HOST1, HA_CONF_HOST0, HA_CONF_IP1, HA_CONF_IP0,
     HA_CONF_MAC1, HA_CONF_MAC0},
};

}  // namespace

bool HAConfTypeMap(int confType, int *realType) {
    if (!realType || confType < 0 || confType > HA_CONF_LAST_VIRTUAL) {
        HA_ERR("%s", strerror(EINVAL));
        return false;
    }
    if (confType <= HA_CONF_LAST_REAL) {
        *realType = confType;
        return true;
    }
    // HAHostDirectionGet itself reads HA_CONF_HOST0, a real type, which is mapped above without a
    // direction. Type 43 then takes column 2: HA_CONF_HOST0 for direction 0, HA_CONF_HOST1 for
    // direction 1.
    int direction = HAHostDirectionGet();
    if (direction < 0) {
        HA_ERR("Failed to get host direction");
        HA_ERR("Failed to map virtual conf type %d to real conf type", confType);
        return false;
    }
    *realType = kVirtual[direction][confType - HA_CONF_LAST_REAL - 1];
    return true;
}
