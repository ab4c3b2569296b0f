// The confined applier of the btrfs tool, driven by a stream into a scratch
// tree: a tmpfs (no devices, no set-id, no exec) in a mount namespace of this
// process only. Beside the target lies a tree that no stream may change: any
// change there (a write, a link, a mode, an owner, an attribute, a new name)
// is a finding, as is any crash.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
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

// Names, kinds, sizes and change times of everything outside the target (the
// change time moves with any write, link, mode, owner or attribute change).
void describeTree(const std::string &path, std::map<std::string, std::string> &out) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    char line[256];
    snprintf(line, sizeof(line), "%o %u:%u %lld n%lu c%lld.%ld m%lld.%ld", st.st_mode, st.st_uid,
             st.st_gid, static_cast<long long>(st.st_size), static_cast<unsigned long>(st.st_nlink),
             static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec,
             static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    // The scratch root changes with every fresh target: only its names count.
    out[path] = path == gScratch ? "scratch root" : line;
    if (!S_ISDIR(st.st_mode)) return;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR *dir = fdopendir(fd);
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string child = path + "/" + name;
        if (child == gTarget) {
            out[child] = "target";
            continue;
        }
        describeTree(child, out);
    }
    closedir(dir);
}

std::map<std::string, std::string> gUntouched;

void cleanUp() {
    umount2(gScratch.c_str(), MNT_DETACH);
    rmdir(gScratch.c_str());
}

void applyStream(const std::string &bytes, int rootFd) {
    TidewellFuzz::MemoryFile input(bytes.data(), bytes.size());
    StreamReader reader(input.fd(), 0);  // the smallest buffer: 2 commands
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
    describeTree(gScratch, gUntouched);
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
    std::map<std::string, std::string> now;
    describeTree(gScratch, now);
    for (const auto &[path, before] : gUntouched) {
        auto it = now.find(path);
        if (it == now.end()) finding("a stream removed " + path);
        if (it->second != before) finding("a stream changed " + path + ": " + it->second);
    }
    for (const auto &[path, after] : now)
        if (gUntouched.count(path) == 0) finding("a stream made " + path);
    // A fresh target for the next input: nothing of this one may steer it.
    TidewellFuzz::emptyDirectory(root);
    close(root);
    mustSucceed(rmdir(gTarget.c_str()) == 0, "rmdir target");
    mustSucceed(mkdir(gTarget.c_str(), 0755) == 0, "mkdir target");
    return 0;
}
