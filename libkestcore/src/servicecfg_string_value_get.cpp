/*
 * Looks up one string in the merged layers and copies it out. The found value is borrowed from the
 * merged object, which is freed on return, so the caller gets a copy and not a pointer.
 */
#include <stdio.h>

#include "kestcore/service.h"
#include "kestcore_internal.h"
#include "servicecfg_internal.h"

static const char kSource[] = "servicecfg_string_value_get";

// A top-level string of the merged configuration, cut to the buffer: 1 found,
// 0 absent, -1 on failure.
int WLIBServiceCfgStringValueGet(const char *service, const char *key, char *buf, int size) {
    if (!service || !key || !buf || size <= 0) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::JsonRef merged(WLIBServiceCfgMergedObjectGet(service));
    if (!merged) return -1;
    json_object *value = nullptr;
    // A key present with JSON null gets past this test and fails the type check below, so it
    // answers -1 and not 0.
    if (!json_object_object_get_ex(merged.get(), key, &value)) return 0;
    if (!json_object_is_type(value, json_type_string)) {
        KC_ERR(WLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    // A cut value still answers 1.
    snprintf(buf, size, "%s", json_object_get_string(value));
    return 1;
}
