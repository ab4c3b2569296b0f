#include "private_tree.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"

namespace TidewellFuzz {

namespace {

const char kStandInBtrfs[] = "#!/bin/sh\nexec cat >/dev/null\n";

std::string memoryDir() { return processScratchDir() + "/mem"; }

void leave() {
    umount2("/run/lock", MNT_DETACH);
    umount2("/usr", MNT_DETACH);
    umount2(memoryDir().c_str(), MNT_DETACH);
}

std::string enter() {
    const std::string mem = memoryDir();
    mustSucceed(unshare(CLONE_NEWNS) == 0, "unshare (needs root)");
    mustSucceed(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private /");
    mustSucceed(mkdir(mem.c_str(), 0700) == 0, "mkdir mem");
    mustSucceed(mount("tidewell-fuzz", mem.c_str(), "tmpfs", 0, "size=256m,mode=0755") == 0,
                "mount tmpfs");
    atexit(leave);
    for (const char *dir : {"/upper", "/work", "/lock", "/volume1"})
        mustSucceed(mkdir((mem + dir).c_str(), 0755) == 0, dir);
    const std::string options = "lowerdir=/usr,upperdir=" + mem + "/upper,workdir=" + mem + "/work";
    mustSucceed(mount("tidewell-fuzz-usr", "/usr", "overlay", 0, options.c_str()) == 0,
                "overlay over /usr");
    mustSucceed(mount((mem + "/lock").c_str(), "/run/lock", nullptr, MS_BIND, nullptr) == 0,
                "bind /run/lock");
    // /sbin is /usr/sbin here: the stand-in lands in the overlay.
    writeFileOrDie("/usr/sbin/btrfs", kStandInBtrfs, sizeof(kStandInBtrfs) - 1);
    mustSucceed(chmod("/usr/sbin/btrfs", 0755) == 0, "chmod stand-in");
    return mem + "/volume1";
}

}  // namespace

const std::string &enterPrivateTree() {
    static const std::string volume = enter();
    return volume;
}

}  // namespace TidewellFuzz
