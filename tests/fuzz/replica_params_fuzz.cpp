// The parameter readers of the replica web APIs KEST.Btrfs.Replica,
// KEST.Replica.Share and KEST.Replica.Volume: each method's real handler
// called in process with any parameters (plugin_calls.h), its library calls
// made for real in a sealed private system (private_tree.h). A section
// "=== KEST.Replica.Share.lock_snap" holds that method's parameters; calls
// run in the order of their names.
//
// The receive service is never started here: it would be a daemon outside
// the fuzzer, and each start waits for it. Its start lock is a directory in
// the private tree, so a start fails at once, as when the lock cannot be had.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "plugin_calls.h"
#include "replica_params_fuzz_plugins.h"

namespace {

const TidewellFuzz::PluginCalls *gCalls = nullptr;

// The lock of the service table's entry of the receive service.
const char kReceiveServiceLock[] = "/run/lock/pkgctl-Tidewell.lock";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    gCalls = TidewellFuzz::PluginCalls::LoadThenSeal(
        *argc, *argv, {std::begin(kPluginModules), std::end(kPluginModules)});
    TidewellFuzz::mustSucceed(mkdir(kReceiveServiceLock, 0700) == 0, kReceiveServiceLock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    gCalls->run(data, size, "admin");
    return 0;
}
