/*
 * Keeps small JSON state files that parallel processes can change in turn. A StateFile takes an
 * exclusive flock on a sibling ".lock" file, loads the state into memory and holds the lock until
 * it is destroyed. Changes to value() reach the disk only through save(), which replaces the file
 * by rename. withState and saveState wrap this sequence and record errors, while readState takes
 * no lock and relies on the rename to see either the old or the new text.
 */
#include "state_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "json_ext.h"
#include "storage_error.h"

namespace KestStorage {

#define ERR(code) KEST_STORAGE_ERR(code, "state_file")

const char kStateRoot[] = "/var/lib/kestshare";
const char kSettingsFile[] = "settings";
const char kLocksFile[] = "snap_lock";
const char kMetaFile[] = "snap_meta";
const char kRegistrationFile[] = "readonly";

namespace {

bool makeDir(const std::string &dir) { return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST; }

// The whole file as text; empty when it cannot be read (a missing file reads
// as no state).
std::string readText(const std::string &path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[16384];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // A signal may interrupt the read before any byte arrives; that is neither an error nor
        // the end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

Json::Value objectFrom(const std::string &text) {
    Json::Value value;
    // Text that does not parse, or parses to something other than an object, becomes an empty
    // object, so callers can index by key.
    if (!JsonExt::fromString(text, value) || !value.isObject())
        value = Json::Value(Json::objectValue);
    return value;
}

}  // namespace

bool ensureStateDir(const std::string &dir) {
    // Nearly always there already: one call instead of one per level.
    if (makeDir(dir)) return true;
    if (errno != ENOENT) return false;
    const std::string root = kStateRoot;
    if (!makeDir("/var/lib") || !makeDir(root)) return false;
    // A volume's directory sits one level deeper ("@volume/<volumeN>").
    const size_t slash = dir.rfind('/');
    // For a share the last slash sits right after the root (index 18), so no level is missing; for
    // "@volume/volume1" it sits at 26 and "@volume" is made first.
    if (slash != root.size() && !makeDir(dir.substr(0, slash))) return false;
    return makeDir(dir);
}

std::string shareStateDir(const std::string &share) {
    return std::string(kStateRoot) + "/" + share;
}

std::string volumeStateDir(const std::string &volume) {
    return std::string(kStateRoot) + "/@volume/" + volume;
}

bool writeFileAtomically(const std::string &path, const std::string &text) {
    // The temporary name is fixed, so two writers of one path must be kept apart by the caller;
    // StateFile does so with its lock.
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The mode given to open applies only to a new file, so fchmod also covers a leftover
    // temporary. Syncing before the rename keeps a crash from leaving the name on unwritten data.
    const bool written = done == text.size() && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
    if (close(fd) != 0 || !written) {
        unlink(temp.c_str());
        return false;
    }
    return rename(temp.c_str(), path.c_str()) == 0;
}

StateFile::StateFile(const std::string &dir, const char *file, bool wait) {
    if (!ensureStateDir(dir)) return;
    _path = dir + "/" + file;
    // The lock lives in its own file because save() renames a new file over the state; a lock on
    // the state file would stay with the replaced one.
    _lock = open((_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (_lock >= 0 && flock(_lock, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        _busy = errno == EWOULDBLOCK;
        close(_lock);
        _lock = -1;
    }
    if (_lock < 0) return;
    // Read only once the lock is held, or another process's change could be overwritten.
    _value = objectFrom(readText(_path));
}

StateFile::~StateFile() {
    // Closing the descriptor releases the flock.
    if (_lock >= 0) close(_lock);
}

bool StateFile::save() { return ok() && writeFileAtomically(_path, JsonExt::toString(_value)); }

int withState(const std::string &dir, const char *file,
              const std::function<int(StateFile &state)> &use, bool wait) {
    StateFile state(dir, file, wait);
    if (!state.ok()) {
        ERR(state.busy() ? kErrBusy : kErrOpen);
        return -1;
    }
    return use(state);
}

int saveState(StateFile &state) {
    if (!state.save()) {
        ERR(kErrWrite);
        return -1;
    }
    return 0;
}

Json::Value readState(const std::string &dir, const char *file) {
    return objectFrom(readText(dir + "/" + file));
}

bool removeStateDir(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return errno == ENOENT;
    bool ok = true;
    while (struct dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (unlink((dir + "/" + name).c_str()) != 0 && errno != ENOENT) ok = false;
    }
    closedir(d);
    return ok && (rmdir(dir.c_str()) == 0 || errno == ENOENT);
}

}  // namespace KestStorage
