#include "private_tree.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"

namespace TidewellFuzz {

namespace {

const char kStandInBtrfs[] = "#!/bin/sh\nexec cat >/dev/null\n";

std::string memoryDir() { return processScratchDir() + "/mem"; }

// Whole directories whose changes stay in memory: the engine keeps its
// records under /var and its settings under /etc.
const char *const kTreeOverlaid[] = {"/etc", "/var"};
// Sealed as well by enterPrivateSystem.
const char *const kSystemOverlaid[] = {"/run"};

void overlay(const char *dir);

void leave() {
    for (const char *dir : kSystemOverlaid) umount2(dir, MNT_DETACH);
    for (const char *dir : kTreeOverlaid) umount2(dir, MNT_DETACH);
    umount2("/tmp", MNT_DETACH);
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
    for (const char *dir : kTreeOverlaid) overlay(dir);
    // /sbin is /usr/sbin here: the stand-in lands in the overlay.
    writeFileOrDie("/usr/sbin/btrfs", kStandInBtrfs, sizeof(kStandInBtrfs) - 1);
    mustSucceed(chmod("/usr/sbin/btrfs", 0755) == 0, "chmod stand-in");
    return mem + "/volume1";
}

// An overlay over dir whose changes stay in the memory directory.
void overlay(const char *dir) {
    const std::string base = memoryDir() + "/overlay" + dir;
    mustSucceed(mkdir((memoryDir() + "/overlay").c_str(), 0755) == 0 || errno == EEXIST,
                base.c_str());
    for (const char *part : {"", "/upper", "/work"})
        mustSucceed(mkdir((base + part).c_str(), 0755) == 0, (base + part).c_str());
    const std::string options =
        std::string("lowerdir=") + dir + ",upperdir=" + base + "/upper,workdir=" + base + "/work";
    mustSucceed(mount("tidewell-fuzz-sys", dir, "overlay", 0, options.c_str()) == 0, dir);
}

// The directory a libFuzzer path option names: the prefix itself when it
// ends in '/', else the directory of the file.
std::string directoryOf(const std::string &path) {
    if (!path.empty() && path.back() == '/') return path;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

bool isDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The directories libFuzzer reads from and writes to, as its arguments name
// them: every corpus directory, the directories of the files its options
// name (a dictionary, the artifacts), and the working directory when no
// option names where artifacts go. They may lie under /tmp, which the seal
// covers.
std::vector<std::string> fuzzerDirectories(int argc, char **argv) {
    std::vector<std::string> dirs;
    bool artifacts = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg[0] != '-') {
            if (isDirectory(arg)) dirs.push_back(arg);
            continue;
        }
        size_t equals = arg.find('=');
        if (equals == std::string::npos) continue;
        const std::string value = arg.substr(equals + 1);
        for (const char *option : {"-artifact_prefix=", "-exact_artifact_path="})
            if (arg.rfind(option, 0) == 0) artifacts = true;
        if (isDirectory(value) && value.back() == '/')
            dirs.push_back(value);
        else if (exists(value) || arg.rfind("-artifact_prefix=", 0) == 0 ||
                 arg.rfind("-exact_artifact_path=", 0) == 0)
            dirs.push_back(directoryOf(value));
    }
    char cwd[PATH_MAX];
    if (!artifacts && getcwd(cwd, sizeof cwd) != nullptr && strcmp(cwd, "/") != 0)
        dirs.push_back(cwd);
    return dirs;
}

void makeDirectories(const std::string &path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

// A directory of the host held open while the system is sealed, and bound
// back at its own path afterwards: a bind is a mount of its own, so it keeps
// its writes when the root becomes read-only, and it shows through a tmpfs
// or an overlay that covers the path.
struct HostDirectory {
    std::string path;
    int fd;
};

void seal(int argc, char **argv) {
    enterPrivateTree();
    // Opened in this namespace: only its mounts may be bound.
    std::vector<HostDirectory> outputs;
    for (const std::string &dir : fuzzerDirectories(argc, argv)) {
        char real[PATH_MAX];
        if (!isDirectory(dir) || realpath(dir.c_str(), real) == nullptr) continue;
        outputs.push_back({real, open(real, O_PATH | O_DIRECTORY | O_CLOEXEC)});
        mustSucceed(outputs.back().fd >= 0, real);
    }
    mustSucceed(unshare(CLONE_NEWNET) == 0, "unshare network");
    for (const char *dir : kSystemOverlaid) overlay(dir);
    mustSucceed(mount("tidewell-fuzz-tmp", "/tmp", "tmpfs", 0, "size=64m,mode=1777") == 0, "/tmp");
    for (const HostDirectory &dir : outputs) {
        makeDirectories(dir.path);
        const std::string held = "/proc/self/fd/" + std::to_string(dir.fd);
        mustSucceed(mount(held.c_str(), dir.path.c_str(), nullptr, MS_BIND, nullptr) == 0,
                    "bind a fuzzer output");
        close(dir.fd);
    }
    mustSucceed(mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0,
                "read-only /");
}

}  // namespace

const std::string &enterPrivateTree() {
    static const std::string volume = enter();
    return volume;
}

void enterPrivateSystem(int argc, char **argv) {
    static const bool sealed = (seal(argc, argv), true);
    (void)sealed;
}

}  // namespace TidewellFuzz
