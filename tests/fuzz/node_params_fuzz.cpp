// The parameter readers of the node library's web APIs KEST.DR.Node,
// KEST.DR.Node.Session and KEST.DR.Node.Credential: each method's real
// handler called in process with any parameters (plugin_calls.h), its
// library calls made for real in a sealed private system (private_tree.h)
// whose network is down, so that a credential's peer, a connection test or
// a download fails at once. A section "=== KEST.DR.Node.Session.get" holds
// that method's parameters; calls run in the order of their names. The
// unit's node id is "fuzz-node".
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "json_mutator.h"
#include "node_params_fuzz_plugins.h"
#include "plugin_calls.h"
#include "private_tree.h"

namespace {

const TidewellFuzz::PluginCalls *gCalls = nullptr;

void writeNodeInfo() {
    for (const char *dir : {"/usr/kest", "/usr/kest/etc", "/usr/kest/etc/kestdr"}) mkdir(dir, 0755);
    const char nodeInfo[] = "node_id=\"fuzz-node\"\n";
    TidewellFuzz::writeFileOrDie("/usr/kest/etc/kestdr/node.info", nodeInfo, sizeof(nodeInfo) - 1);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    return TidewellFuzz::mutateSectionJson(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    TidewellFuzz::enterPrivateSystem(*argc, *argv);
    writeNodeInfo();
    gCalls = new TidewellFuzz::PluginCalls(
        std::vector<std::string>(std::begin(kPluginModules), std::end(kPluginModules)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    gCalls->run(data, size, "admin");
    return 0;
}
