#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cluster_internal.h"

static const char kSource[] = "ha";

namespace {

constexpr char kOcfRoot[] = "/var/packages/Twinlight/target/lib/ocf/";
// Put in front one after the other, so the last one added comes first.
constexpr const char *kFrontParts[] = {
    "/var/packages/Twinlight/target/sbin:", "/var/packages/Twinlight/target/usr/bin:", "/usr/bin:"};
constexpr char kBackPart[] = ":/usr/local/bin";

}  // namespace

// The search path of the HA package's programs and their agents' root.
int HAEnvSet(void) {
    const char *current = getenv("PATH");
    std::string path = current ? current : "";
    for (const char *part : kFrontParts)
        if (path.find(part) == std::string::npos) path = part + path;
    if (path.find(kBackPart) == std::string::npos) {
        // An empty element would search the working directory.
        if (path.back() == ':') path.pop_back();
        path += kBackPart;
    }
    if (setenv("PATH", path.c_str(), 1) != 0 || setenv("OCF_ROOT", kOcfRoot, 1) != 0) {
        HA_ERR("%s", strerror(errno));
        return -1;
    }
    return 0;
}
