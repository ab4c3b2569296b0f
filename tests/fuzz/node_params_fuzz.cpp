// The parameter readers of the node library's web APIs KEST.DR.Node,
// KEST.DR.Node.Session and KEST.DR.Node.Credential: each method's real
// handler called in process with any parameters (plugin_calls.h), its
// library calls made for real in a sealed private system (private_tree.h)
// whose network is down, so that a credential's peer, a connection test or
// a download fails at once. A section "=== KEST.DR.Node.Session.get" holds
// that method's parameters; calls run in the order of their names. The
// unit's node id is "fuzz-node".
//
// A child per call would cost more than the rest of an input, so the
// programs the library starts are answered in process: the web API runner
// (the account "admin" exists here, every other call fails as a runner that
// cannot start) and the pipe runner (popen_stand_in.h: no program can start,
// so a speed test gives no speed). The executable exports these definitions,
// which take the place of the libraries' own in the loaded plug-ins.
//
// Each input starts from the same state: the session store, the node
// database and the library's caches are removed before it, so that a
// finding replays alone and sessions do not pile up over a run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "node_params_fuzz_plugins.h"
#include "plugin_calls.h"

namespace {

const TidewellFuzz::PluginCalls *gCalls = nullptr;

const char *const kStores[] = {
    "/usr/kest/etc/webapi/sessions.db", "/usr/kest/etc/webapi/sessions.db-journal",
    "/usr/kest/etc/kestdr/node.db", "/usr/kest/etc/kestdr/node.db-journal"};

void resetState() {
    for (const char *store : kStores) unlink(store);
    int caches = open("/tmp/.kestdrcache", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (caches < 0) return;
    TidewellFuzz::emptyDirectory(caches);
    close(caches);
}

void writeNodeInfo() {
    for (const char *dir : {"/usr/kest", "/usr/kest/etc", "/usr/kest/etc/kestdr"}) mkdir(dir, 0755);
    const char nodeInfo[] = "node_id=\"fuzz-node\"\n";
    TidewellFuzz::writeFileOrDie("/usr/kest/etc/kestdr/node.info", nodeInfo, sizeof(nodeInfo) - 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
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
