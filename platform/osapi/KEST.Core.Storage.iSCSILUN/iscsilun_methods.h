// KEST.Core.Storage.iSCSILUN (version 1): the LUNs of the unit's iSCSI layer.
// One handler per method, each in its own source file; iscsilun_api.cpp lists
// them in the plug-in's table.
#pragma once

#include <json/json.h>

#include "kest_iscsi.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"

namespace KestOSiSCSILunWebAPI {

// Error codes of the API's answers.
const int kBadParameters = 101;
const int kFailed = 400;
const int kNoLun = 402;

// The answer's code for a failure of the iSCSI layer.
int errorCode();

// A LUN as the API answers it: "lid", "uuid", "name", "type", "location",
// "retention_id", and of additional only the names the record knows
// ("flags", "dir_name", "base_name", "app_aware", "sched_task_id",
// "snapshots_loaded").
Json::Value lunToResponse(const KESTISCSILUN &lun, const Json::Value &additional);

// "list": {"additional": [names]} (optional) → {"luns": [...], "total": n}.
void List(KEST::APIRequest *request, KEST::APIResponse *response);

}  // namespace KestOSiSCSILunWebAPI
