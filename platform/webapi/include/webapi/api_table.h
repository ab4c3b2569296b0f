// The method table through which a plug-in offers its handlers. A plug-in is
// a shared object exporting GetAPITable(); a row whose fields are all null or
// 0 ends the table.
#pragma once

#include <cstdint>

namespace KEST {
class APIRequest;
class APIResponse;
}  // namespace KEST

typedef void (*APIHandler)(KEST::APIRequest *, KEST::APIResponse *);

struct APITableEntry {
    const char *api;
    int64_t version;
    const char *method;
    APIHandler handler;
};

extern "C" {
// Exported by every plug-in; answers the address of its table.
const APITableEntry *GetAPITable();
}

// Marks a plug-in's GetAPITable as its one exported symbol.
#define KEST_WEBAPI_EXPORT __attribute__((visibility("default")))
