// The parameter readers of the DR plan web APIs KEST.DR.Plan,
// KEST.DR.Plan.MainSite, KEST.DR.Plan.DRSite, KEST.DR.Site and
// KEST.Core.DR.Retention: each method's real handler called in process with
// any parameters (plugin_calls.h), the DR plan library's operations run for
// real in a sealed private system (private_tree.h) whose network is down, so
// that a call to the other site fails at once. A section
// "=== KEST.DR.Plan.get" holds that method's parameters; calls run in the
// order of their names, so a plan that "KEST.DR.Plan.DRSite.create" makes
// (this unit is its DR site) is there for the plan methods after it.
//
// The unit's node id is kNodeId. What would leave the process is answered in
// it: the web API runner (as the node library's target answers it), and the
// start of a plan's long work (sync, export, import, failover), which fails
// as a worker that cannot be forked, so that no input leaves a process behind
// and every step before the fork runs.
//
// Each input starts from the same state: the plan and node databases, the
// DR library's other state files and the caches are removed before it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dr_params_fuzz_plugins.h"
#include "fuzz_support.h"
#include "kestdrcore/err_recorder.h"
#include "plugin_calls.h"

namespace KestDR {
bool StartPlanWorker(const std::string &planId, const std::function<void()> &body,
                     KestDRCore::ErrRecorder &err);
}

namespace {

const TidewellFuzz::PluginCalls *gCalls = nullptr;

const char kNodeId[] = "0f0f0f0f-1111-4222-8333-444455556666";
const char kStateDir[] = "/usr/kest/etc/kestdr";

// Empties a directory of this process's private tree, if it is there.
void empty(const char *path) {
    const int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    TidewellFuzz::emptyDirectory(dir);
    close(dir);
}

void writeNodeInfo() {
    for (const char *dir : {"/usr/kest", "/usr/kest/etc", kStateDir}) mkdir(dir, 0755);
    const std::string nodeInfo = std::string("node_id=\"") + kNodeId + "\"\n";
    TidewellFuzz::writeFileOrDie(std::string(kStateDir) + "/node.info", nodeInfo.data(),
                                 nodeInfo.size());
}

void resetState() {
    empty(kStateDir);
    empty("/tmp/.kestdrcache");
    writeNodeInfo();
}

}  // namespace

bool KestDR::StartPlanWorker(const std::string &, const std::function<void()> &,
                             KestDRCore::ErrRecorder &err) {
    err.SetErr(100, Json::Value("no worker in the fuzz target"));
    return false;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    // Every call comes as a peer's over the host would (the host gives each
    // worker its client's address), so that the checks of what a peer may
    // name run.
    setenv("REMOTE_ADDR", "10.77.0.1", 1);
    gCalls = TidewellFuzz::PluginCalls::LoadThenSeal(
        *argc, *argv, {std::begin(kPluginModules), std::end(kPluginModules)});
    writeNodeInfo();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    resetState();
    gCalls->run(data, size, "admin");
    return 0;
}
