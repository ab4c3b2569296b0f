/*
 * Exports the table that ties the LUN method names to their handlers, which are defined in other
 * source files; a handler can be reached only once it has an entry here, above the closing null
 * one.
 */
#include "iscsilun_methods.h"
#include "lun_sched.h"
#include "webapi/api_table.h"

namespace {

// One entry per method.
const APITableEntry gTable[] = {
    {"KEST.Core.Storage.iSCSILUN", 1, "list", KestOSiSCSILunWebAPI::List},
    {"KEST.Core.Storage.iSCSILUN", 1, "load_sched_snapshot",
     KestOSiSCSILunWebAPI::LoadSchedSnapshot},
    {"KEST.Core.Storage.iSCSILUN", 1, "set_sched_snapshot", KestOSiSCSILunWebAPI::SetSchedSnapshot},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
