/*
 * Builds a map from "API.method" to handler out of the table each loaded module exports, then
 * matches the sections of an input against it. The map is filled only in the constructor, and run
 * reads it without changing it, so one loaded set serves every input. A section with an unknown
 * name is passed over, and the rest still run.
 */
#include "plugin_calls.h"

#include <dlfcn.h>

#include "fuzz_support.h"
#include "json_ext.h"
#include "private_tree.h"
#include "sections.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"

namespace TidewellFuzz {

PluginCalls::PluginCalls(const std::vector<std::string> &modules) {
    for (const std::string &path : modules) {
        // Never closed: the fuzzer counts the module's coverage to the end.
        void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        mustSucceed(module != nullptr, path.c_str());
        auto table = reinterpret_cast<decltype(&GetAPITable)>(dlsym(module, "GetAPITable"));
        mustSucceed(table != nullptr, "GetAPITable");
        // A row with a null api ends the table. The version is not in the key: of two rows for one
        // method with versions 1 and 2, the later row replaces the earlier.
        for (const APITableEntry *row = table(); row->api != nullptr; ++row)
            methods_[std::string(row->api) + "." + row->method] = {
                row->api, static_cast<int>(row->version), row->method, row->handler};
    }
}

const PluginCalls *PluginCalls::LoadThenSeal(int argc, char **argv,
                                             const std::vector<std::string> &modules) {
    const PluginCalls *calls = new PluginCalls(modules);
    enterPrivateSystem(argc, argv);
    return calls;
}

void PluginCalls::run(const uint8_t *data, size_t size, const std::string &user) const {
    for (const auto &section : splitSections(data, size)) {
        auto found = methods_.find(section.first);
        Json::Value params;
        // The text null passes and reaches the handler as a null value; [1] or 3 parses but is
        // skipped.
        if (found == methods_.end() || !JsonExt::fromString(section.second, params) ||
            (!params.isNull() && !params.isObject()))
            continue;
        const Method &m = found->second;
        KEST::APIRequest request(m.api, m.version, m.method, params, user);
        KEST::APIResponse response;
        m.handler(&request, &response);
        if (response.GetAnswerCount() != 1)
            finding(section.first + " answered " + std::to_string(response.GetAnswerCount()) +
                    " times");
    }
}

}  // namespace TidewellFuzz
