#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kestcore/error.h"
#include "kestcore/platform_service.h"
#include "kestcore/proc.h"
#include "service_table.h"

namespace {

const char kSource[] = "service_is_running";

// Whether pid runs the program: a pid file left behind by a dead service may
// name an unrelated process by now.
bool runsProgram(int pid, const char *program) {
    std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    char target[PATH_MAX];
    ssize_t n = readlink(exe.c_str(), target, sizeof(target) - 1);
    if (n < 0) return false;
    target[n] = '\0';
    return strcmp(target, program) == 0;
}

}  // namespace

int WLIBServiceIsRunning(const char *name) {
    const KestCorePlatform::ServiceEntry *service = KestCorePlatform::findService(name);
    if (service == nullptr) {
        WLIBCErrSetEx(WLIBC_ERR_BAD_PARAMETERS, kSource, __LINE__);
        return 0;
    }
    if (WLIBCProcAliveByPidFile(service->pidFile) != 1) return 0;
    int pid = WLIBCProcPidFileRead(service->pidFile);
    return pid > 0 && runsProgram(pid, service->program) ? 1 : 0;
}
