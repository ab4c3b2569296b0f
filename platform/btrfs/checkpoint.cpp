/*
 * Keeps a snapshot of a subvolume in a backup directory, marked with an extended attribute that
 * records a command count and a CRC. A new snapshot is made under a temporary name carrying the
 * process id, given its record, set read-only and only then renamed into place, so the final name
 * does not show a half-made one. The record can be read back from a descriptor or a path, or
 * cleared from a subvolume. Temporaries left by processes that have ended are swept separately,
 * recognised by the id in their name.
 */
#include "checkpoint.h"

#include <btrfsutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "unique_fd.h"

namespace TidewellBtrfs {

namespace {

// Holds off the signals that stop a receive while a checkpoint is half made.
class SignalBlock {
public:
    // Saves the earlier mask so that the destructor restores exactly that. A signal arriving
    // meanwhile stays pending and is delivered once the mask is restored.
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalBlock(const SignalBlock &) = delete;
    SignalBlock &operator=(const SignalBlock &) = delete;

private:
    sigset_t old_;
};

constexpr char kTempPrefix[] = ".checkpoint-";

std::string tempName(pid_t pid) { return kTempPrefix + std::to_string(pid); }

// The pid in a temporary's name; 0 when the name is none.
pid_t tempOwner(const char *entry) {
    const size_t prefix = sizeof(kTempPrefix) - 1;
    if (std::strncmp(entry, kTempPrefix, prefix) != 0) return 0;
    char *end = nullptr;
    const long pid = std::strtol(entry + prefix, &end, 10);
    // Accepts digits up to the end of the name only: ".checkpoint-123" gives 123, while
    // ".checkpoint-" and ".checkpoint-12x" give 0.
    return end != entry + prefix && *end == '\0' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

bool failErrno(Failure &failure, const std::string &what) {
    // Saved first, since building the message may change errno.
    int error = errno;
    return fail(failure, error, what + ": " + std::strerror(error));
}

}  // namespace

// A count of 42 with CRC 0x1a2b becomes "1 42 00001a2b"; decode expects the same leading 1.
std::string Checkpoint::encode(const Record &record) {
    char text[64];
    std::snprintf(text, sizeof(text), "1 %" PRIu64 " %08" PRIx32, record.count,
                  record.firstCommandCrc);
    return text;
}

bool Checkpoint::decode(const std::string &text, Record &record) {
    unsigned long long count = 0;
    unsigned int crc = 0;
    int used = 0;
    // %n stores how many characters were consumed and is not counted in the result, so trailing
    // text is refused by the size comparison. A count of 0 is refused too, and record stays
    // untouched on failure.
    if (std::sscanf(text.c_str(), "1 %llu %8x%n", &count, &crc, &used) != 2 ||
        static_cast<size_t>(used) != text.size() || count == 0)
        return false;
    record.count = count;
    record.firstCommandCrc = crc;
    return true;
}

bool Checkpoint::take(int subvolFd, const std::string &backupDir, const std::string &name,
                      const Record &record, Failure &failure) {
    SignalBlock block;
    if (mkdir(backupDir.c_str(), 0700) < 0 && errno != EEXIST)
        return failErrno(failure, "cannot create " + backupDir);
    UniqueFd dir(open(backupDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return failErrno(failure, "cannot open " + backupDir);
    std::string temp = tempName(getpid());
    // Flags of 0 leave the snapshot writable, which setting the attribute below requires.
    if (btrfs_util_create_snapshot_fd2(subvolFd, dir.get(), temp.c_str(), 0, nullptr, nullptr) !=
        BTRFS_UTIL_OK)
        return failErrno(failure, "cannot snapshot into " + backupDir);
    bool made = false;
    {
        UniqueFd copy(
            openat(dir.get(), temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        std::string text = encode(record);
        // The attribute must come before the read-only flag, as a read-only subvolume refuses the
        // change.
        made = copy.valid() && fsetxattr(copy.get(), kXattr, text.data(), text.size(), 0) == 0 &&
               btrfs_util_set_subvolume_read_only_fd(copy.get(), true) == BTRFS_UTIL_OK;
        if (!made) failErrno(failure, "cannot seal checkpoint in " + backupDir);
    }
    if (made) {
        // The exchange swaps both names in one step, so there is no moment without a checkpoint.
        // It fails with ENOENT when none exists yet; the plain rename then leaves no temporary to
        // delete.
        if (renameat2(dir.get(), temp.c_str(), dir.get(), name.c_str(), RENAME_EXCHANGE) == 0) {
        } else if (errno == ENOENT && renameat2(dir.get(), temp.c_str(), dir.get(), name.c_str(),
                                                RENAME_NOREPLACE) == 0) {
            return true;
        } else {
            made = failErrno(failure, "cannot put checkpoint in place in " + backupDir);
        }
    }
    // After the exchange the temporary name holds the previous checkpoint.
    btrfs_util_delete_subvolume_fd(dir.get(), temp.c_str(), 0);
    return made;
}

void Checkpoint::removeStale(const std::string &backupDir) {
    UniqueFd dir(open(backupDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return;
    // closedir closes the descriptor it was given, so it gets a duplicate and dir stays usable for
    // the deletions.
    std::unique_ptr<DIR, int (*)(DIR *)> entries(fdopendir(dup(dir.get())), closedir);
    if (!entries) return;
    while (struct dirent *e = readdir(entries.get())) {
        const pid_t owner = tempOwner(e->d_name);
        // Signal 0 only probes for the process. Just ESRCH proves it gone; a refusal such as EPERM
        // means it still runs, and its temporary is kept.
        if (owner == 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
        btrfs_util_delete_subvolume_fd(dir.get(), e->d_name, 0);
    }
}

bool Checkpoint::read(int subvolFd, Record &record) {
    char text[64];
    // A missing attribute, or one longer than 63 bytes, makes the call fail and counts as no
    // record.
    ssize_t n = fgetxattr(subvolFd, kXattr, text, sizeof(text) - 1);
    if (n <= 0) return false;
    return decode(std::string(text, static_cast<size_t>(n)), record);
}

bool Checkpoint::clear(int subvolFd, Failure &failure) {
    // ENODATA means there was no record, so clearing twice succeeds.
    if (fremovexattr(subvolFd, kXattr) == 0 || errno == ENODATA) return true;
    return failErrno(failure, "cannot clear the checkpoint record");
}

// Returns 0 when the path cannot be opened or has no valid record; decode refuses a count of 0, so
// the two cannot be confused.
uint64_t Checkpoint::countAt(const std::string &path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Record record;
    if (!fd.valid() || !read(fd.get(), record)) return 0;
    return record.count;
}

}  // namespace TidewellBtrfs
