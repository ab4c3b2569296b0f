#include "iscsilun_methods.h"
#include "webapi/api_table.h"

namespace {

// One entry per method.
const APITableEntry gTable[] = {
    {"KEST.Core.Storage.iSCSILUN", 1, "list", KestOSiSCSILunWebAPI::List},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
