/*
 * Holds what the LUN handlers share: the mapping from the iSCSI layer's last error to an API code,
 * and the JSON form of a LUN.
 */
#include "iscsilun_methods.h"
#include "kestcore/error.h"

namespace KestOSiSCSILunWebAPI {

// Call it right after the failed call, since it reads the library's current error code.
int errorCode() {
    switch (WLIBCErrGet()) {
        case 0x0D00:
            return kBadParameters;
        case 0x2000:
            return kNoLun;
        default:
            return kFailed;
    }
}

Json::Value lunToResponse(const KESTISCSILUN &lun, const Json::Value &additional) {
    Json::Value json(Json::objectValue);
    json["lid"] = lun.lid;
    json["uuid"] = lun.szUuid;
    json["name"] = lun.szName;
    json["type"] = lun.type;
    json["location"] = lun.szLocation;
    json["retention_id"] = lun.retentionId;
    Json::Value extra(Json::objectValue);
    extra["flags"] = lun.flags;
    extra["dir_name"] = lun.szDirName;
    extra["base_name"] = lun.szBaseName;
    extra["app_aware"] = lun.appAware != 0;
    extra["sched_task_id"] = lun.schedTaskId;
    extra["snapshots_loaded"] = lun.snapshotsLoaded != 0;
    // Copies only names found in extra; ["flags", "x", 3] adds "flags" alone and raises no error.
    for (const Json::Value &name : additional)
        if (name.isString() && extra.isMember(name.asString()))
            json[name.asString()] = extra[name.asString()];
    return json;
}

}  // namespace KestOSiSCSILunWebAPI
