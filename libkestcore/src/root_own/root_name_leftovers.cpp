#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kestcore_internal.h"
#include "room/log_text.h"
#include "room/notice_tally.h"
#include "root_own_internal.h"

static const char *const kSource = kestcore::kRootOwnSource;

namespace {

// Root's own scratch entry younger than this may be another root process's
// entry on its way to the fixed name: it is left to that process.
constexpr time_t kScratchAgeSec = 60;
// Lines of one kind within this are summed; a sweep ends well within it, and
// writes its counts as it ends.
constexpr int kNoticeSec = 60;

// ".NAME.XXXXXX", as madeNameTemplate shapes scratch names of name.
bool isScratchOf(const char *entry, const std::string &name) {
    size_t len = strlen(entry);
    return len == name.size() + 8 && entry[0] == '.' &&
           !name.compare(0, name.size(), entry + 1, name.size()) && entry[name.size() + 1] == '.';
}

bool isLeftover(const struct stat &st) {
    if (st.st_uid != 0) return true;  // what was moved aside from the name
    return time(nullptr) - st.st_ctime > kScratchAgeSec;
}

// The scratch names of name in dirFd, read until deadline: a user may keep
// adding names to the directory while it is read.
std::vector<std::string> scratchNames(int dirFd, const std::string &name,
                                      const kestcore::Deadline &deadline) {
    std::vector<std::string> found;
    int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return found;
    DIR *d = fdopendir(listFd);
    if (!d) {
        close(listFd);
        return found;
    }
    kestcore::Dir dir(d);
    while (struct dirent *e = readdir(dir.get())) {
        if (isScratchOf(e->d_name, name)) found.push_back(e->d_name);
        if (deadline.passed()) break;
    }
    return found;
}

}  // namespace

namespace kestcore {

void clearLeftovers(int dirFd, const std::string &name, const Deadline &deadline) {
    // A user may plant leftovers by the thousand: the first removed and the
    // first that stays are logged at once, the others counted in one line
    // each at the end of the sweep.
    room::NoticeTally told(std::chrono::seconds(kNoticeSec), logLine);
    const std::string shown = room::EscapeControls(name);
    for (const std::string &entry : scratchNames(dirFd, name, deadline)) {
        // Once the program spent its clearing time, what stays is a later
        // program's to clear.
        if (deadline.passed() || clearingTimeSpent()) {
            KC_LOG(LOG_ERR,
                   "leftovers beside %s stay from %s on: the clearing's bound of %d s passed",
                   shown.c_str(), room::EscapeControls(entry).c_str(), deadline.seconds());
            return;
        }
        struct stat st;
        if (fstatat(dirFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !isLeftover(st))
            continue;
        bool cleared = clearEntry(dirFd, entry.c_str(), deadline);
        const char *cause = cleared ? "" : strerror(errno);
        if (cleared)
            told.Note("removed", LOG_NOTICE,
                      room::Format("%s:%d leftover %s of an earlier run beside %s removed", kSource,
                                   __LINE__, room::EscapeControls(entry).c_str(), shown.c_str()),
                      "leftovers of earlier runs beside " + shown + " removed");
        else
            told.Note("stays", LOG_ERR,
                      room::Format("%s:%d leftover %s beside %s stays: %s", kSource, __LINE__,
                                   room::EscapeControls(entry).c_str(), shown.c_str(), cause),
                      "leftovers beside " + shown + " stay");
    }
}

void clearLeftoversOnce(const char *path, const Deadline &deadline) {
    static std::mutex lock;
    static std::set<std::string> swept;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!swept.insert(path).second) return;
    }
    std::string parent, name;
    if (!splitPath(path, &parent, &name)) return;
    Fd dirFd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0) clearLeftovers(dirFd.get(), name, deadline);
}

}  // namespace kestcore
