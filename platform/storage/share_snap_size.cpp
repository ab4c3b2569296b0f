#include <cerrno>
#include <string>
#include <vector>

#include "kest_share_snapshot.h"
#include "kestcore/proc.h"
#include "storage_error.h"

namespace {

// The platform btrfs tool, which knows the size-estimate subcommand.
const char kBtrfsTool[] = "/sbin/btrfs";

}  // namespace

int KESTShareSnapCalculateTotalSize(WLIBSZLIST *snaps, WLIBSZLIST *clones, const char *parent,
                                    unsigned long long *total, FILE **stream) {
    using namespace KestStorage;
    if (snaps == nullptr || snaps->nItem <= 0 || total == nullptr || stream == nullptr) {
        KEST_STORAGE_ERR(kErrBadArgument, "share_snap_size");
        errno = EINVAL;
        return -1;
    }
    std::vector<std::string> args = {kBtrfsTool, "send-size"};
    if (parent != nullptr && parent[0] != '\0') {
        args.push_back("-p");
        args.push_back(parent);
    }
    for (int i = 0; clones != nullptr && i < clones->nItem; ++i) {
        args.push_back("-c");
        args.push_back(WLIBCSzListGet(clones, i));
    }
    for (int i = 0; i < snaps->nItem; ++i) args.push_back(WLIBCSzListGet(snaps, i));
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    *total = 0;
    *stream = WLIBCPopenv(kBtrfsTool, "r", argv.data());
    return *stream == nullptr ? -1 : 0;
}
