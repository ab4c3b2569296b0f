// What the root's-own rules share: the test of a directory's status and the
// cause of a refusal in words for the log.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <functional>
#include <string>

namespace kestcore {

// Log and error-record name of the rules.
constexpr char kRootOwnSource[] = "root_own";

// How long one use of a fixed name clears what another user can fill as
// fast as it is cleared (a planted tree, leftovers of earlier runs); all the
// clearing of that use shares it, and what is left then stays where it is.
// The clearing of trees another user can fill also shares it across all the
// names a process uses: trees planted at several names at once hold a
// program no longer than one.
constexpr int kClearSeconds = 30;

// A point on the monotonic clock that a clearing tests as it goes.
class Deadline {
public:
    explicit Deadline(int seconds = kClearSeconds);
    bool passed() const;
    int seconds() const { return seconds_; }

private:
    struct timespec at_;
    int seconds_;
};

// Whether the process spent its kClearSeconds on clearing trees that
// another user can fill.
bool clearingTimeSpent();

// Null when st is a directory of root's own, else why it is not.
const char *notRootDirCause(const struct stat &st, int flags = 0);
// 1 when the status of path (a link not followed) has no cause against it,
// else 0 with the cause logged (absence is no cause: nothing is logged);
// the error record is set on 0.
int statusIsOwn(const char *path, const char *kind, const char *(*cause)(const struct stat &, int),
                int flags);

// Null when st is a file of root's own (flags as WLIBCRootFileIsOwn), else
// why it is not.
const char *notRootFileCause(const struct stat &st, int flags);

// The directory part and last name of path; false when the name is empty,
// "." or "..".
bool splitPath(const char *path, std::string *parent, std::string *name);
// Removes the entry name of dirFd without following a link: a directory with
// all it holds that lies on dirFd's file system (a mount is never entered),
// at any depth. False when something of it stays. A tree another user can
// write into is given until deadline and while the process has clearing
// time left, tested before every entry: then the clearing stops, logged,
// with errno ETIME.
bool clearEntry(int dirFd, const char *name, const Deadline &deadline);
// Clears the leftovers of earlier runs beside name in dirFd: scratch names
// of it (as madeNameTemplate shapes them) that are another user's, or
// root's and older than a minute, until deadline or until the process's
// clearing time is spent; what stays is logged.
void clearLeftovers(int dirFd, const std::string &name, const Deadline &deadline);
// clearLeftovers for path, once per process.
void clearLeftoversOnce(const char *path, const Deadline &deadline);
// When err says there is no room (ENOSPC, EDQUOT: a user may have used up the
// inodes or the data blocks), removes in place what stands at path and is not
// root's own (by cause with flags) and clears leftovers of earlier runs, all
// logged and until deadline: true, and root may try again; false when err is
// another cause.
bool makeRoom(const char *path, int err, const char *(*cause)(const struct stat &, int), int flags,
              const Deadline &deadline);
// Makes root's new entry beside path: make fills the template in place
// (false with errno on failure). Without room for it (ENOSPC, EDQUOT: a user
// may have used up the inodes), what stands at path and is not root's own
// (by cause with flags) is removed in place and leftovers of earlier runs
// are cleared (until deadline), and the entry is made again. False with
// errno on failure.
bool makeBeside(const char *path, std::string *made, const std::function<bool(std::string *)> &make,
                const char *(*cause)(const struct stat &, int), int flags,
                const Deadline &deadline);
// A template for mkdtemp or mkostemp of a name beside path: ".NAME.XXXXXX".
std::string madeNameTemplate(const char *path);
// WLIBCRootFileReplace within deadline.
int replaceFile(const char *path, const char *data, size_t size, mode_t mode,
                const Deadline &deadline);
// Puts made, root's own entry beside path, at path in one step whatever
// stands there; what stood there is logged when cause (with flags) finds
// it not root's own, then cleared as far as it goes until deadline. 0, or
// -1 (errno set; made is removed).
int putInPlace(const char *path, const std::string &made, const char *kind,
               const char *(*cause)(const struct stat &, int), int flags, const Deadline &deadline);

}  // namespace kestcore
