// Test only: watches a directory that receives snapshots and records every
// moment at which a visible entry there is not a whole received snapshot
// (writable, without a received UUID, or no subvolume at all). Entries with
// a hidden name are not looked at. It looks at each change of the directory
// as it comes, and at everything every few milliseconds, until it is ended.
//
//   final_dir_watch DIR OUTPUT      one line per finding: "NAME: WHAT"
#include <btrfsutil.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

volatile sig_atomic_t g_stop = 0;

void onTerm(int) { g_stop = 1; }

// What is wrong with the entry; "" when it is a whole received snapshot or
// when it went away while being looked at.
std::string findingFor(const std::string &path) {
    if (access(path.c_str(), F_OK) != 0) return "";
    if (btrfs_util_is_subvolume(path.c_str()) != BTRFS_UTIL_OK)
        return access(path.c_str(), F_OK) == 0 ? "no subvolume" : "";
    bool readOnly = false;
    struct btrfs_util_subvolume_info info;
    if (btrfs_util_get_subvolume_read_only(path.c_str(), &readOnly) != BTRFS_UTIL_OK ||
        btrfs_util_subvolume_info(path.c_str(), 0, &info) != BTRFS_UTIL_OK)
        return "";
    if (!readOnly) return "writable";
    static const uint8_t none[16] = {};
    if (std::memcmp(info.received_uuid, none, sizeof(none)) == 0) return "no received UUID";
    return "";
}

void scan(const std::string &dir, FILE *out, std::set<std::string> &reported) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string finding = findingFor(dir + "/" + e->d_name);
        if (finding.empty()) continue;
        const std::string line = std::string(e->d_name) + ": " + finding;
        if (reported.insert(line).second) {
            std::fprintf(out, "%s\n", line.c_str());
            std::fflush(out);
        }
    }
    closedir(d);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR OUTPUT\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    FILE *out = std::fopen(argv[2], "a");
    if (out == nullptr) return 1;
    signal(SIGTERM, onTerm);
    const int in = inotify_init1(IN_CLOEXEC);
    if (in < 0 || inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0)
        return 1;
    std::set<std::string> reported;
    char events[4096];
    while (!g_stop) {
        struct pollfd p = {in, POLLIN, 0};
        if (poll(&p, 1, 5) > 0 && read(in, events, sizeof(events)) < 0) break;
        scan(dir, out, reported);
    }
    std::fclose(out);
    return 0;
}
