/*
 * Collects the enabled HA interfaces of the conf, plain and bonded, into the caller's array.
 * listGet walks the conf indexes, asks enabled about each key set and lets fill copy the settings
 * into the next free record. The result is the number of records filled, or -1 for bad arguments.
 */
#include <errno.h>
#include <string.h>

#include "cluster_internal.h"

static const char kSource[] = "conf";

namespace {

struct IfKeys {
    int ifType, ipType, netmaskType, enabledType;
    const char *flagFailure;
};

// Only the exact text "true" enables an entry; a flag that cannot be read is logged and skips that
// entry without ending the list.
bool enabled(const IfKeys &keys, int index) {
    char flag[HA_CONF_VALUE_SIZE] = {};
    if (HAConfGet(keys.enabledType, index, flag, sizeof(flag)) != 0) {
        HA_ERR("%s %d.", keys.flagFailure, index);
        return false;
    }
    return strcmp(flag, "true") == 0;
}

// A setting that cannot be read is logged and left empty, but the record still counts, so an
// enabled entry may lack a name, address or netmask.
void fill(const IfKeys &keys, int index, HAIfRecord *record) {
    if (HAConfGet(keys.ifType, index, record->szIf, sizeof(record->szIf)) != 0) {
        HA_ERR("Failed to get if from conf. %d.", index);
        record->szIf[0] = '\0';
    }
    if (HAConfGet(keys.ipType, index, record->szIp, sizeof(record->szIp)) != 0) {
        HA_ERR("Failed to get ip from conf. %d.", index);
        record->szIp[0] = '\0';
    }
    if (HAConfGet(keys.netmaskType, index, record->szNetmask, sizeof(record->szNetmask)) != 0) {
        HA_ERR("Failed to get if from conf. %d.", index);
        record->szNetmask[0] = '\0';
    }
    record->reserved = 0;
}

int listGet(HAIfRecord *records, int count) {
    if (!records || count != HA_IF_RECORDS) {
        HA_ERR("%s", strerror(EINVAL));
        return -1;
    }
    memset(records, 0, sizeof(HAIfRecord) * HA_IF_RECORDS);
    static const IfKeys kPlain = {HA_CONF_HA_IF, HA_CONF_HA_IP, HA_CONF_HA_NETMASK,
                                  HA_CONF_HA_IF_ENABLED, "Failed to get if from conf."};
    static const IfKeys kBond = {HA_CONF_HA_BOND_IF, HA_CONF_HA_BOND_IP, HA_CONF_HA_BOND_NETMASK,
                                 HA_CONF_HA_BOND_IF_ENABLED, "Failed to get bond if from conf."};
    int filled = 0;
    // Plain comes before bond at the same index: with both enabled at index 0, they fill records 0
    // and 1. The walk stops once 12 records are filled.
    for (int index = 0; index < HA_CONF_INDEXES && filled < HA_IF_RECORDS; ++index)
        for (const IfKeys *keys : {&kPlain, &kBond})
            if (filled < HA_IF_RECORDS && enabled(*keys, index))
                fill(*keys, index, &records[filled++]);
    return filled;
}

}  // namespace

int HAIfListGet(HAIfRecord *records, int count) {
    kestcluster::PriorityRaise raise;
    return listGet(records, count);
}
