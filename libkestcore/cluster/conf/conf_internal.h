// What the configuration module's sources share.
#pragma once

#include "cluster_internal.h"

namespace kestcluster {

constexpr bool isRealConfType(int type) { return type >= 0 && type <= HA_CONF_LAST_REAL; }
constexpr bool isIndexedConfType(int type) {
    return type >= HA_CONF_FIRST_INDEXED && type <= HA_CONF_LAST_REAL;
}
// Every real type but the cluster key may be copied into "/tmp/.ha.conf".
constexpr bool isCacheableConfType(int type) {
    return isRealConfType(type) && type != HA_CONF_COROSYNC_KEY;
}

// The record's field of a real type and index (0 for single keys).
char *confRecordField(HAConfRecord *record, int type, int index);
inline const char *confRecordField(const HAConfRecord *record, int type, int index) {
    return confRecordField(const_cast<HAConfRecord *>(record), type, index);
}

// Calls visit(type, index) for every key of the record: types 0 to 29, then
// each index of the indexed types.
template <typename Visit>
void forEachConfKey(Visit visit) {
    for (int type = 0; type < HA_CONF_FIRST_INDEXED; type++) visit(type, 0);
    for (int type = HA_CONF_FIRST_INDEXED; type <= HA_CONF_LAST_REAL; type++)
        for (int index = 0; index < HA_CONF_INDEXES; index++) visit(type, index);
}

// Maps the type and builds its key name (HA_CONF_KEY_SIZE bytes), logging each
// failure as the read and the write of one key do: true with both.
bool confResolveKey(int confType, int index, int *realType, char *key);

// Creates a missing configuration empty and readable by root alone: 0, or -1
// with the error record set.
int confFileEnsure();

// A value as it may appear in a log line: the cluster key never does.
inline const char *confLoggableValue(int type, const char *value) {
    return type == HA_CONF_COROSYNC_KEY ? "***" : value;
}

}  // namespace kestcluster
