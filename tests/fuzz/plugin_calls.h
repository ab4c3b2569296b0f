// Web API plug-ins loaded into this process and their handlers called as the
// runner calls them, but in process and with nothing caught: an exception
// that escapes a handler reaches the fuzzer. The input holds one call per
// section (sections.h) named "API.method", its text the call's parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "webapi/api_table.h"

namespace TidewellFuzz {

class PluginCalls {
public:
    // Loads each module and takes its method table; stops the run when a
    // module cannot be loaded (the target's own fault).
    explicit PluginCalls(const std::vector<std::string> &modules);

    // Loads the modules, then seals the private system (private_tree.h) for
    // the fuzzer of argv: the modules lie in the build tree, which the seal
    // may cover. Lives as long as the process.
    static const PluginCalls *LoadThenSeal(int argc, char **argv,
                                           const std::vector<std::string> &modules);

    // Calls the handler of every section that names one with the section's
    // parameters, as the caller `user`. Parameters that are no JSON object
    // are skipped: the runner refuses them before any handler. A handler
    // that does not answer exactly once is a finding.
    void run(const uint8_t *data, size_t size, const std::string &user) const;

private:
    struct Method {
        std::string api;
        int version;
        std::string method;
        APIHandler handler;
    };
    std::map<std::string, Method> methods_;  // by "API.method"
};

}  // namespace TidewellFuzz
