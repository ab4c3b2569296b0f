/*
 * Holds two parallel tables indexed by real conf type: the key name with its value width, and the
 * place of the matching member in HAConfRecord. A compile-time check compares their sizes, and
 * confRecordField uses both to reach one value inside a record.
 */
#include <stddef.h>

#include "conf_internal.h"

// The position in the table is the type number: "drbd_if" is type 0, "lan_num" 29, and the indexed
// types start at 30 with "ha_if". A new entry must go in at its type's number, and in kFields at
// the same place.
constexpr HA_CONF_KEY HAConfKeyTable[HA_CONF_LAST_REAL + 1] = {
    {"drbd_if", 16},
    {"drbd_if_origin", 16},
    {"drbd_ip0", 20},
    {"drbd_ip1", 20},
    {"drbd_netmask", 20},
    {"drbd_bond_mode_origin", 2},
    {"drbd_mtu_origin", 6},
    {"host0", 64},
    {"host1", 64},
    {"ip0", 20},
    {"ip1", 20},
    {"ping_serv_ip", 20},
    {"corosync_key", 10},
    {"ha_sn", 36},
    {"ha_sn_custom", 32},
    {"ha_model", 16},
    {"ha_unique", 64},
    {"ha_hostname", 64},
    {"ha_if_main", 16},
    {"ha_gateway", 20},
    {"begin_time", 32},
    {"is_hybrid", 8},
    {"model_group", 16},
    {"model0", 64},
    {"model1", 64},
    {"maxdisks0", 4},
    {"maxdisks1", 4},
    {"sn0", 16},
    {"sn1", 16},
    {"lan_num", 8},
    {"ha_if", 16},
    {"ha_ip", 20},
    {"ha_netmask", 20},
    {"ha_if_enabled", 8},
    {"ha_bond_if", 16},
    {"ha_bond_ip", 20},
    {"ha_bond_netmask", 20},
    {"ha_bond_if_enabled", 8},
    {"ha_mac_", 18},
    {"mac0_", 18},
    {"mac1_", 18},
};

namespace kestcluster {

namespace {

#define HA_FIELD(member) \
    { offsetof(HAConfRecord, member), sizeof(HAConfRecord::member) }

struct Field {
    size_t offset;
    size_t size;  // of the whole member: twelve values for the indexed types
};

// Same order as HAConfKeyTable. The check below compares sizes only, so swapping two members of
// equal width, such as ip0 and ip1, would still compile and make each key reach the other's value.
constexpr Field kFields[HA_CONF_LAST_REAL + 1] = {
    HA_FIELD(drbd_if),
    HA_FIELD(drbd_if_origin),
    HA_FIELD(drbd_ip0),
    HA_FIELD(drbd_ip1),
    HA_FIELD(drbd_netmask),
    HA_FIELD(drbd_bond_mode_origin),
    HA_FIELD(drbd_mtu_origin),
    HA_FIELD(host0),
    HA_FIELD(host1),
    HA_FIELD(ip0),
    HA_FIELD(ip1),
    HA_FIELD(ping_serv_ip),
    HA_FIELD(corosync_key),
    HA_FIELD(ha_sn),
    HA_FIELD(ha_sn_custom),
    HA_FIELD(ha_model),
    HA_FIELD(ha_unique),
    HA_FIELD(ha_hostname),
    HA_FIELD(ha_if_main),
    HA_FIELD(ha_gateway),
    HA_FIELD(begin_time),
    HA_FIELD(is_hybrid),
    HA_FIELD(model_group),
    HA_FIELD(model0),
    HA_FIELD(model1),
    HA_FIELD(maxdisks0),
    HA_FIELD(maxdisks1),
    HA_FIELD(sn0),
    HA_FIELD(sn1),
    HA_FIELD(lan_num),
    HA_FIELD(ha_if),
    HA_FIELD(ha_ip),
    HA_FIELD(ha_netmask),
    HA_FIELD(ha_if_enabled),
    HA_FIELD(ha_bond_if),
    HA_FIELD(ha_bond_ip),
    HA_FIELD(ha_bond_netmask),
    HA_FIELD(ha_bond_if_enabled),
    HA_FIELD(ha_mac),
    HA_FIELD(mac0),
    HA_FIELD(mac1),
};

#undef HA_FIELD

// The record's members must have the widths of the key table.
constexpr bool fieldsMatchTable() {
    // An indexed member must be HA_CONF_INDEXES widths long: with twelve values of 18 bytes,
    // ha_mac takes 216.
    for (int type = 0; type <= HA_CONF_LAST_REAL; type++) {
        size_t values = isIndexedConfType(type) ? HA_CONF_INDEXES : 1;
        if (kFields[type].size != values * static_cast<size_t>(HAConfKeyTable[type].width))
            return false;
    }
    return true;
}
static_assert(fieldsMatchTable(), "HAConfRecord and HAConfKeyTable disagree");

}  // namespace

// Steps from the member's start by whole widths: ha_ip at index 2 lies 2 * 20 = 40 bytes in.
// Neither type nor index is range-checked here, so the caller must pass a real type, and index 0
// for a single key.
char *confRecordField(HAConfRecord *record, int type, int index) {
    return reinterpret_cast<char *>(record) + kFields[type].offset +
           static_cast<size_t>(index) * static_cast<size_t>(HAConfKeyTable[type].width);
}

}  // namespace kestcluster
