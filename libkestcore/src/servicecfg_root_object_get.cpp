/*
 * Turns a service name and a layer into a json-c object that the caller owns and must put. The
 * path comes from WLIBServiceCfgConfigPathGet, and a base file also has to pass
 * WLIBServiceCfgValidate. WLIBServiceCfgMergedObjectGet calls this once per layer, and
 * WLIBServiceCfgConfigInfoSet calls it for the object it edits.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "kestcore/service.h"
#include "kestcore_internal.h"
#include "servicecfg_internal.h"

static const char kSource[] = "servicecfg_root_object_get";

// The object of one layer: a missing or unparsable override or run-time file
// reads as an empty object; a base file must exist and be valid.
json_object *WLIBServiceCfgRootObjectGet(const char *service, int layer) {
    char path[kestcore::kServicePathSize];
    if (WLIBServiceCfgConfigPathGet(layer, service, path, sizeof(path)) != 0) {
        KC_LOG(LOG_ERR, "Fail to get config for service [%s]", service ? service : "");
        return nullptr;
    }
    struct stat st;
    // A directory or other non-regular file at the path counts as missing.
    bool present = stat(path, &st) == 0 && S_ISREG(st.st_mode);
    if (!present && layer == WLIBSERVICE_CFG_BASE) {
        KC_LOG(LOG_ERR, "service config for service [%s] is not exist", service);
        return nullptr;
    }
    kestcore::JsonRef obj(present ? json_object_from_file(path) : nullptr);
    if (!obj) obj.adopt(json_object_new_object());
    if (!obj) {
        KC_LOG(LOG_ERR, "Failed to create json object for service [%s]", service);
        return nullptr;
    }
    bool isObject = json_object_is_type(obj.get(), json_type_object);
    if (layer == WLIBSERVICE_CFG_BASE) {
        if (!isObject) {
            KC_LOG(LOG_ERR, "Incorrect object format on service [%s]", service);
            return nullptr;
        }
        // Validation parses the file again by path, so a base file that failed to parse above and
        // became an empty object is refused here.
        if (WLIBServiceCfgValidate(path) != 0) {
            KC_LOG(LOG_ERR, "Failed to validate service file [%s]", path);
            return nullptr;
        }
    } else if (!isObject) {
        KC_LOG(LOG_ERR,
               "Incorrect object format on service [%s] type [%d] config, remove file [%s]",
               service, layer, path);
        // Once the file is gone, the next read of this layer yields an empty object, although this
        // call still fails.
        unlink(path);
        return nullptr;
    }
    return obj.release();
}
