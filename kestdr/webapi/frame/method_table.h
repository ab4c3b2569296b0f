// A plug-in's method table from its API name and (method, handler) rows: every
// row is version 1 and the end mark is added, so a plug-in lists only its own.
#pragma once

#include <array>
#include <cstddef>

#include "webapi/api_table.h"

namespace KestDRWebAPI {

struct Method {
    const char *name;
    APIHandler handler;
};

template <std::size_t N>
constexpr std::array<APITableEntry, N + 1> MethodTable(const char *api,
                                                       const Method (&methods)[N]) {
    std::array<APITableEntry, N + 1> table{};
    for (std::size_t i = 0; i < N; ++i) table[i] = {api, 1, methods[i].name, methods[i].handler};
    table[N] = {nullptr, 0, nullptr, nullptr};
    return table;
}

}  // namespace KestDRWebAPI

// Defines the plug-in's one export, the table of its methods (a Method array).
#define KESTDR_WEBAPI_TABLE(api, methods)                                      \
    extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() {         \
        static constexpr auto table = KestDRWebAPI::MethodTable(api, methods); \
        return table.data();                                                   \
    }
