// The parameter readers of the replica web APIs KEST.Btrfs.Replica,
// KEST.Replica.Share and KEST.Replica.Volume: each method's real handler
// called in process with any parameters (plugin_calls.h), its library calls
// made for real in a sealed private system (private_tree.h). A section
// "=== KEST.Replica.Share.lock_snap" holds that method's parameters; calls
// run in the order of their names.
#include <cstdint>
#include <string>
#include <vector>

#include "json_mutator.h"
#include "plugin_calls.h"
#include "private_tree.h"
#include "replica_params_fuzz_plugins.h"

namespace {

const TidewellFuzz::PluginCalls *gCalls = nullptr;

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    return TidewellFuzz::mutateSectionJson(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    TidewellFuzz::enterPrivateSystem(*argc, *argv);
    gCalls = new TidewellFuzz::PluginCalls(
        std::vector<std::string>(std::begin(kPluginModules), std::end(kPluginModules)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    gCalls->run(data, size, "admin");
    return 0;
}
