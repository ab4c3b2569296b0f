// Service configuration files: one JSON object per service in up to three
// layers (base, persistent override, run-time until the next boot). Readers
// see the layers merged; a writer changes exactly one layer. Every object
// returned is a new json-c reference that the caller releases.
#pragma once

#include "kestcore/list.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

// Layer types and the path pattern of a service's file in each.
#define WLIBSERVICE_CFG_BASE 0
#define WLIBSERVICE_CFG_OVERRIDE 1
#define WLIBSERVICE_CFG_RUNTIME 2
#define WLIBSERVICE_CFG_BASE_DIR "/usr/kest/etc/kestservice.d"
#define WLIBSERVICE_CFG_ERROR_DIR "/usr/kest/etc/kestservice.d/error"
#define WLIBSERVICE_CFG_OVERRIDE_DIR "/usr/kest/etc/kestservice.override"
#define WLIBSERVICE_CFG_RUNTIME_DIR "/run/kestservice/service"

// Run keys.
#define WLIBSERVICE_RUNKEY_AUTO 1
#define WLIBSERVICE_RUNKEY_MANUAL 2
#define WLIBSERVICE_RUNKEY_PAUSED 3

// Config-info ids: lists of strings kept in a service's configuration.
typedef enum {
    SERVICE_CFG_INFO_VOLUME = 1,
    SERVICE_CFG_INFO_SHARE = 2,
    SERVICE_CFG_INFO_UPSTART = 4,
    SERVICE_CFG_INFO_SYSV = 8,
    SERVICE_CFG_INFO_REQUIRED_SERVICE = 16,
    SERVICE_CFG_INFO_CONFLICT_SERVICE = 32,
    SERVICE_CFG_INFO_FIREWALL_SECTION = 64,
    SERVICE_CFG_INFO_CUSTOM = 128,
    SERVICE_CFG_INFO_REQUEST_SERVICE = 256,
} SERVICE_CFG_INFO_ID;

// A service name must be one path component: not empty, ".", ".." and
// without "/"; other names are refused with 0x0D00.
int WLIBServiceCfgConfigPathGet(int layer, const char *service, char *buf, int size);
int WLIBServiceCfgValidate(const char *path);
struct json_object *WLIBServiceCfgRootObjectGet(const char *service, int layer);
struct json_object *WLIBServiceCfgMergedObjectGet(const char *service);
int WLIBServiceCfgRootObjectSet(const char *path, struct json_object *obj);
int WLIBServiceCfgServiceObjectSet(const char *service, struct json_object *obj, int layer);
int WLIBServiceCfgStringValueGet(const char *service, const char *key, char *buf, int size);
int WLIBServiceCfgServiceRunkeyGet(const char *service, int *runKey);
int WLIBServiceIsEnabled(const char *service);
int WLIBServiceIsPackage(const char *service);
int WLIBServiceCfgEnum(PWLIBSZLIST *pList);
int WLIBServiceEnum(PWLIBSZLIST *pList);
int WLIBServiceCfgListGetFromArray(struct json_object *obj, const char *key, PWLIBSZLIST *pList);
int WLIBServiceCfgConfigInfoGet(const char *service, int id, PWLIBSZLIST *pList);
// A null or empty list removes the key.
int WLIBServiceCfgConfigInfoSet(const char *service, int id, const WLIBSZLIST *list);

#ifdef __cplusplus
}
#endif
