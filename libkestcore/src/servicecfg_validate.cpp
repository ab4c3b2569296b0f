/*
 * Checks a base file against kServiceRequiredKeys, one row at a time, stopping at the first row
 * that fails. The answer decides what becomes of the file: WLIBServiceCfgEnum moves a failing one
 * to the error directory, and WLIBServiceCfgRootObjectGet refuses to load it. A stricter row in
 * the table therefore takes effect in both places.
 */
#include <errno.h>
#include <unistd.h>

#include "kestcore/service.h"
#include "kestcore_internal.h"
#include "servicecfg_internal.h"

static const char kSource[] = "servicecfg_validate";

namespace {

// Whether the file's object meets one row of the key table; logs why not.
bool meets(json_object *root, const kestcore::ServiceRequiredKey &row) {
    json_object *holder = kestcore::serviceConfigHolder(root, row.holder);
    if (!holder) {
        if (!row.required) return true;
        KC_LOG(LOG_ERR, "required object [%s] is not exist", row.holder);
        return false;
    }
    // This fails for optional rows too: "required_resource" may be missing, but as a string it
    // makes the file invalid. A root that is an array ends here on the first row.
    if (!json_object_is_type(holder, json_type_object)) {
        KC_LOG(LOG_ERR, "[%s] is not a json type object", row.holder ? row.holder : "root");
        return false;
    }
    json_object *value = nullptr;
    if (!json_object_object_get_ex(holder, row.key, &value)) {
        if (!row.required) return true;
        KC_LOG(LOG_ERR, "required key [%s] not exist", row.key);
        return false;
    }
    // A key holding JSON null counts as present with the wrong type, even when the row is
    // optional.
    if (!json_object_is_type(value, row.type)) {
        KC_LOG(LOG_ERR, "[%s] json type is not correct", row.key);
        return false;
    }
    // An optional list has to be left out rather than left empty: "share": [] is refused.
    if (row.type == json_type_array && json_object_array_length(value) == 0) {
        KC_LOG(LOG_ERR, "[%s] json array is empty", row.key);
        return false;
    }
    return true;
}

}  // namespace

// 0 when the base file holds every required key with the right type.
int WLIBServiceCfgValidate(const char *path) {
    if (!path) {
        KC_LOG(LOG_ERR, "Bad Parameters.");
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    // json_object_from_file answers null both for a file it cannot open and for bad JSON; testing
    // access first lets the error code tell them apart.
    if (access(path, R_OK) != 0) {
        KC_ERR(errno == ENOENT ? WLIBC_ERR_NOT_EXIST : WLIBC_ERR_SYSCALL);
        return -1;
    }
    kestcore::JsonRef root(json_object_from_file(path));
    if (!root) {
        KC_LOG(LOG_ERR, "[%s] is not a json format file.", path);
        KC_ERR(WLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    for (int i = 0; i < kestcore::kServiceRequiredKeyCount; i++) {
        if (!meets(root.get(), kestcore::kServiceRequiredKeys[i])) {
            KC_LOG(LOG_ERR, "[%s] CheckFromat failed", path);
            KC_ERR(WLIBC_ERR_BAD_FORMAT);
            return -1;
        }
    }
    return 0;
}
