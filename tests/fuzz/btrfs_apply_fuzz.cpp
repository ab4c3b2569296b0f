// The confined applier of the btrfs tool, driven by a stream into a scratch
// tree: a tmpfs (no devices, no set-id, no exec) in a mount namespace of this
// process only. Beside the target lies a tree that no stream may change: any
// change there (a write, a link, a mode, an owner, an attribute, a new name)
// is a finding, as is any crash.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "stream_input.h"
#include "stream_mutator.h"
#include "stream_reader.h"
#include "tree_applier.h"

using namespace TidewellBtrfs;
using TidewellFuzz::finding;
using TidewellFuzz::mustSucceed;

namespace {

std::string gScratch;  // the tmpfs
std::string gTarget;   // the tree streams are applied to
std::string gOutside;  // what must stay as it is

void makeOutsideTree() {
    mustSucceed(mkdir(gOutside.c_str(), 0755) == 0, "mkdir outside");
    mustSucceed(mkdir((gOutside + "/dir").c_str(), 0700) == 0, "mkdir outside/dir");
    TidewellFuzz::writeFileOrDie(gOutside + "/keep", "kept\n", 5);
    TidewellFuzz::writeFileOrDie(gOutside + "/dir/keep", "kept too\n", 9);
    mustSucceed(
        setxattr((gOutside + "/keep").c_str(), "user.keep", "1", 1, 0) == 0 || errno == ENOTSUP,
        "setxattr outside/keep");
    mustSucceed(symlink("keep", (gOutside + "/link").c_str()) == 0, "symlink outside/link");
}

// Every name outside the target is watched: a change there (a write, a
// link, a mode, an owner, an attribute, a new or lost name) queues an event
// as the call that made it returns, so one read per input tells whether the
// stream reached outside, without walking the tree.
constexpr uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
int gWatch = -1;
int gScratchWatch = -1;
std::map<int, std::string> gWatched;  // watch descriptor: path

// The watch of path itself.
int watchTree(const std::string &path) {
    int wd = inotify_add_watch(gWatch, path.c_str(), kChanges | IN_DONT_FOLLOW);
    mustSucceed(wd >= 0, path.c_str());
    gWatched[wd] = path;
    struct stat st;
    mustSucceed(lstat(path.c_str(), &st) == 0, path.c_str());
    if (!S_ISDIR(st.st_mode)) return wd;
    DIR *dir = opendir(path.c_str());
    mustSucceed(dir != nullptr, path.c_str());
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || path + "/" + name == gTarget) continue;
        watchTree(path + "/" + name);
    }
    closedir(dir);
    return wd;
}

// Takes every queued event; one that renewing the target does not explain
// is a finding. The target's own mode, owner and times are the stream's.
void checkOutside(bool renewing) {
    alignas(struct inotify_event) char events[4096];
    for (;;) {
        ssize_t n = read(gWatch, events, sizeof events);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        mustSucceed(n > 0, "read inotify");
        for (char *at = events; at < events + n;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(at);
            at += sizeof(struct inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) finding("too many changes outside the target");
            const std::string name = event->len > 0 ? event->name : "";
            if (event->wd == gScratchWatch && name == "target") {
                const uint32_t ownChanges = IN_ATTRIB | IN_MODIFY | IN_ISDIR;
                const uint32_t renewal = IN_CREATE | IN_DELETE | IN_ISDIR;
                if ((event->mask & ~ownChanges) == 0) continue;
                if (renewing && (event->mask & ~renewal) == 0) continue;
            }
            auto it = gWatched.find(event->wd);
            const std::string path = it == gWatched.end() ? "?" : it->second;
            char mask[16];
            snprintf(mask, sizeof mask, "%#x", event->mask);
            finding("a stream changed " + path + (name.empty() ? "" : "/" + name) +
                    " (inotify mask " + mask + ")");
        }
    }
}

void cleanUp() {
    umount2(gScratch.c_str(), MNT_DETACH);
    rmdir(gScratch.c_str());
}

void applyStream(const std::string &bytes, int rootFd) {
    StreamReader reader(TidewellFuzz::inputFile(bytes), 0);  // the smallest cap: 2 commands
    if (reader.readHeader() != StreamResult::Ok) return;
    StreamCommand command;
    if (reader.next(command) != StreamResult::Ok) return;
    uint8_t uuid[16] = {};
    command.uuid(BTRFS_SEND_A_UUID, uuid);
    TreeApplier applier(rootFd, uuid);
    // The receiver stops at the first failure; going on after one tries more
    // states of the tree, which the applier must bear just as well.
    do {
        switch (command.type()) {
            case BTRFS_SEND_C_SUBVOL:
            case BTRFS_SEND_C_SNAPSHOT:
                break;
            case BTRFS_SEND_C_END:
                return;
            default: {
                Failure failure;
                applier.apply(command, failure);
            }
        }
    } while (reader.next(command) == StreamResult::Ok);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    gScratch = TidewellFuzz::processScratchDir() + "/tmpfs";
    gTarget = gScratch + "/target";
    gOutside = gScratch + "/outside";
    mustSucceed(unshare(CLONE_NEWNS) == 0, "unshare (needs root)");
    mustSucceed(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private /");
    mustSucceed(mkdir(gScratch.c_str(), 0700) == 0, "mkdir scratch");
    mustSucceed(mount("tidewell-fuzz", gScratch.c_str(), "tmpfs", MS_NODEV | MS_NOSUID | MS_NOEXEC,
                      "size=64m,mode=0755") == 0,
                "mount tmpfs");
    atexit(cleanUp);
    makeOutsideTree();
    mustSucceed(mkdir(gTarget.c_str(), 0755) == 0, "mkdir target");
    gWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    mustSucceed(gWatch >= 0, "inotify_init1");
    gScratchWatch = watchTree(gScratch);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    return TidewellFuzz::mutateStream(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int root = open(gTarget.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    mustSucceed(root >= 0, "open target");
    applyStream(TidewellFuzz::withValidCrcs(data, size), root);
    checkOutside(false);
    // A fresh target for the next input: nothing of this one may steer it.
    // Most inputs leave it empty.
    if (rmdir(gTarget.c_str()) != 0) {
        TidewellFuzz::emptyDirectory(root);
        mustSucceed(rmdir(gTarget.c_str()) == 0, "rmdir target");
    }
    close(root);
    mustSucceed(mkdir(gTarget.c_str(), 0755) == 0, "mkdir target");
    checkOutside(true);
    return 0;
}
