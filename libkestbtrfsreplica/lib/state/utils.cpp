/*
 * Gathers the helpers the engine's state handling rests on: locking, reading and replacing JSON
 * files, making tokens, asking btrfs about subvolumes, converting between text, hash and JSON, and
 * resetting a send's status. Most report failure through a bool and hand results back through a
 * reference. C lists, hashes and directory handles are held in unique_ptr, so early returns
 * release them. Locking and writing are separate steps: the JSON readers and writers take no lock
 * themselves, so a caller that needs one brackets them with lockJsonFile and unlockJsonFile.
 */
#include "kestbtrfsreplica/utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "json_ext.h"
#include "kest_btrfs.h"
#include "kest_snapshot.h"
#include "kest_volume.h"
#include "kestbtrfsreplica/sync_status.h"
#include "kestdrcore/uuid.h"
#include "state/engine_log.h"
#include "state/engine_paths.h"
#include "state/state_dir.h"

namespace KestBtrfsReplica {

namespace {

struct ListFree {
    void operator()(WLIBSZLIST *list) const { WLIBCSzListFree(list); }
};
using SzList = std::unique_ptr<WLIBSZLIST, ListFree>;

struct HashFree {
    void operator()(WLIBSZHASH *hash) const { WLIBCSzHashFree(hash); }
};
using SzHash = std::unique_ptr<WLIBSZHASH, HashFree>;

struct DirClose {
    void operator()(DIR *dir) const { closedir(dir); }
};

// A list of 1024 bytes, logged when it cannot be had.
SzList allocList() {
    SzList list(WLIBCSzListAlloc(1024));
    if (!list) ENGINE_LOG(LOG_ERR, "WLIBCSzListAlloc failed. [0x%04X %s:%d]", ENGINE_CORE_ERR);
    return list;
}

// Start 0 with length 0 covers the whole file, however far it grows. F_SETLKW waits for a
// conflicting lock to go, and a signal can end the wait with EINTR, which counts as failure. Such
// locks belong to the process: closing any descriptor it has on the same file drops them, and a
// second request by the same process does not wait for the first.
bool setRecordLock(int fd, short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = getpid();
    return fcntl(fd, F_SETLKW, &lock) == 0;
}

// write may take only part of the text: if 4 of 10 bytes go out, the next call starts at offset 4
// with 6 left. Empty text succeeds without a write.
bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, so a descriptor that takes nothing cannot keep the loop
        // spinning.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Readers see either the old file or the complete new one, since the content goes to a temporary
// file that is then renamed over path. On failure the temporary file is removed and path stays as
// it was.
bool writeJsonFile(const Json::Value &value, const std::string &path, const mode_t *mode) {
    if (path.empty()) return false;
    // In the same directory as path, because rename cannot cross file systems. mkostemp overwrites
    // the six X's in place.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) return false;
    struct stat target;
    const bool existed = stat(path.c_str(), &target) == 0;
    // The content must be on disk before the name points at it, or a power
    // cut could leave an empty file in place of the old one.
    bool ok = writeAll(fd, JsonExt::toString(value)) && fsync(fd) == 0;
    if (ok && existed && fchown(fd, target.st_uid, target.st_gid) != 0) {
        // The caller's ownership stays; not a reason to fail.
    }
    // A given mode wins; otherwise a replaced file gets 0644 and a new one keeps the 0600 mkostemp
    // created it with. fchmod is not subject to the umask.
    if (ok && (existed || mode != nullptr)) fchmod(fd, mode != nullptr ? *mode : 0644);
    close(fd);
    if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

}  // namespace

// fd is -1 only when the open failed. After a failed lock it still holds the open descriptor,
// which the caller owns.
bool Utils::lockJsonFile(const std::string &path, bool write, int &fd) {
    fd = -1;
    // A write lock needs a descriptor open for writing and a read lock one open for reading.
    // O_CREAT makes an empty file even for a reader, O_NOFOLLOW refuses a symbolic link as the
    // last component, and O_NONBLOCK concerns the open only: the lock request still waits.
    const int flags = (write ? O_WRONLY : O_RDONLY) | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
    fd = open(path.c_str(), flags, 0644);
    if (fd < 0) {
        if (write)
            ENGINE_LOG(LOG_ERR, "Failed to open file [%s], errmsg(%s)", path.c_str(),
                       strerror(errno));
        else
            ENGINE_LOG(LOG_ERR, "Failed to open file [%s], errmgs(%s)", path.c_str(),
                       strerror(errno));
        return false;
    }
    if (setRecordLock(fd, write ? F_WRLCK : F_RDLCK)) return true;
    if (errno == EAGAIN || errno == EACCES)
        ENGINE_LOG(LOG_DEBUG, "File [%s] is already locked by another process", path.c_str());
    else
        ENGINE_LOG(LOG_ERR, "Failed to lock file [%s], errmgs(%s)", path.c_str(), strerror(errno));
    return false;
}

// Closes fd whether or not the unlock worked, so it must not be used afterwards. An fd of -1 fails
// with EBADF, is logged and gives false.
bool Utils::unlockJsonFile(int fd) {
    bool ok = true;
    if (!setRecordLock(fd, F_UNLCK)) {
        if (errno == EAGAIN || errno == EACCES) {
            ENGINE_LOG(LOG_DEBUG, "File is already locked by another process");
        } else {
            ENGINE_LOG(LOG_ERR, "Process(PID:%d) failed to unlock, errmgs(%s)[0x%04X %s:%d]",
                       (int)getpid(), strerror(errno), ENGINE_CORE_ERR);
            ok = false;
        }
    }
    if (fd >= 0) close(fd);
    return ok;
}

bool Utils::JsonToFile(const Json::Value &value, const std::string &path) {
    return writeJsonFile(value, path, nullptr);
}

bool Utils::JsonToFile(const Json::Value &value, const std::string &path, mode_t mode) {
    return writeJsonFile(value, path, &mode);
}

bool Utils::JsonFromFile(Json::Value &value, const std::string &path) {
    // Cleared first, so a file that cannot be opened leaves null rather than the caller's old
    // content.
    value = Json::Value();
    if (path.empty()) return false;
    std::ifstream in(path);
    if (!in) {
        ENGINE_LOG(LOG_DEBUG, "Failed to open ifstream (%s), errno(%s)", path.c_str(),
                   strerror(errno));
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!JsonExt::fromString(text, value)) {
        ENGINE_LOG(LOG_DEBUG, "Some errors occurs when parseing input stream, path(%s), errno(%d)",
                   path.c_str(), errno);
        return false;
    }
    return true;
}

// token is assigned only on success; each failure leaves the caller's value alone.
bool Utils::genToken(std::string &token) {
    FILE *pipe = WLIBCPopen("/usr/bin/uuidgen", "r", nullptr);
    if (pipe == nullptr) {
        ENGINE_SET_ERR(kCoreErrClock);
        return false;
    }
    char buffer[1024] = {};
    if (fgets(buffer, sizeof buffer, pipe) == nullptr) {
        ENGINE_SET_ERR(kCoreErrClock);
        WLIBCPclose(pipe);
        return false;
    }
    if (WLIBCPclose(pipe) == -1) {
        ENGINE_SET_ERR(kCoreErrClock);
        return false;
    }
    // fgets keeps the newline that ends uuidgen's output; it must not become part of the token.
    if (WLIBCStrTrimSpace(buffer, nullptr) < 0) return false;
    token = buffer;
    return true;
}

bool Utils::isBtrfsSubvol(const std::string &path) {
    const int r = KESTBtrfsIsSubVol(path.c_str());
    if (r > 0) return true;
    if (r == 0) return false;
    // A path reported as missing also answers true, so true does not prove that the path exists.
    if (errno == ENOENT) return true;
    ENGINE_LOG(LOG_ERR, "Failed to check subvol for path (%s) err:(%s)", path.c_str(),
               strerror(errno));
    return false;
}

// An empty parent means there is none and is skipped, whereas an empty string among snapshots or
// clones is checked like any other path. With nothing to check the answer is true.
bool Utils::isValidSubvols(std::vector<std::string> snapshots, std::string parent,
                           std::vector<std::string> clones) {
    std::vector<std::string> paths = std::move(snapshots);
    if (!parent.empty()) paths.push_back(parent);
    paths.insert(paths.end(), clones.begin(), clones.end());
    for (const std::string &path : paths) {
        if (!isBtrfsSubvol(path)) {
            ENGINE_LOG(LOG_ERR, "%s is not btrfs subvol", path.c_str());
            return false;
        }
    }
    return true;
}

// The file system type is asked of the volume that path lies on, not of path itself.
bool Utils::isBtrfsPath(const std::string &path) {
    char volume[KEST_VOLUME_PATH_SIZE] = {};
    if (VolumePathParseEx(path.c_str(), volume) < 0) {
        ENGINE_LOG(LOG_ERR, "Failed to parse volume path[0x%04X %s:%d]", ENGINE_CORE_ERR);
        return false;
    }
    const int type = KESTGetFSType(volume, 0);
    if (type < 0) {
        ENGINE_LOG(LOG_ERR, "Failed to fs type from path (%s)[0x%04X %s:%d]", volume,
                   ENGINE_CORE_ERR);
        return false;
    }
    return type == FSTYPE_BTRFS;
}

bool Utils::getSnapRecvUUID(const std::string &path, std::string &ruuid) {
    SzHash hash(WLIBCSzHashAlloc(1024));
    if (!hash) {
        ENGINE_LOG(LOG_ERR, "WLIBCSzHashAlloc failed. [0x%04X %s:%d]", ENGINE_CORE_ERR);
        return false;
    }
    // The call takes the pointer's address and may change it, so ownership is released to raw and
    // taken back right after, before any return. fillShareSnapMeta and hashToJson do the same with
    // their lists.
    WLIBSZHASH *raw = hash.release();
    const int r = KESTSnapFillSubvolInfoWithPath(path.c_str(), &raw);
    hash.reset(raw);
    if (r < 0) {
        ENGINE_LOG(LOG_ERR, "Failed to get subvol attr for %s[0x%04X %s:%d]", path.c_str(),
                   ENGINE_CORE_ERR);
        return false;
    }
    const char *value = WLIBCSzHashGetValue(hash.get(), "ruuid");
    if (value == nullptr) return false;
    ruuid = value;
    return true;
}

// The caller owns the text and releases it with free(). 33 bytes hold two digits for each of 16
// bytes plus the terminator.
char *Utils::MD5ToString(const unsigned char *digest) {
    char *text = static_cast<char *>(malloc(33));
    if (text == nullptr) return nullptr;
    // Each call writes two digits and a terminator, which the next call overwrites: 0x0a, 0xff
    // gives "0aff".
    for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

bool Utils::findShareName(const std::string &path, std::string &name) {
    if (path.empty()) return false;
    char copy[4096] = {};
    // basename may modify its argument, hence the copy. The last byte stays zero, so a path over
    // 4095 bytes is cut but still terminated.
    strncpy(copy, path.c_str(), sizeof copy - 1);
    name = basename(copy);
    return true;
}

bool Utils::fillShareSnapMeta(const char *text, WLIBSZHASH **hash) {
    SzList list = allocList();
    if (!list) return false;
    WLIBSZLIST *raw = list.release();
    const int pieces = WLIBCStrTok(text, "\n", &raw);
    list.reset(raw);
    if (pieces < 0) {
        ENGINE_LOG(LOG_ERR, "fail to strtok[0x%04X %s:%d]", ENGINE_CORE_ERR);
        return false;
    }
    for (int i = 0; i < list->nItem; ++i) {
        const std::string line = WLIBCSzListGet(list.get(), i);
        // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c".
        const size_t eq = line.find('=');
        const std::string key = line.substr(0, eq);
        // A line without "=" has no value, which the hash refuses.
        const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (WLIBCSzHashSetValue(hash, key.c_str(),
                                eq == std::string::npos ? nullptr : value.c_str()) == -1)
            return false;
    }
    return true;
}

bool Utils::hashToJson(WLIBSZHASH *hash, Json::Value &out) {
    SzList list = allocList();
    if (!list) return true;
    WLIBSZLIST *raw = list.release();
    const int keys = WLIBCSzHashEnumKey(hash, &raw);
    list.reset(raw);
    if (keys < 0) {
        ENGINE_LOG(LOG_ERR, "Failed to enum hash key");
        return true;
    }
    for (int i = 0; i < list->nItem; ++i) {
        const char *key = WLIBCSzListGet(list.get(), i);
        const char *value = WLIBCSzHashGetValue(hash, key);
        // A key without a value is left out; members already in out stay unless a key of the same
        // name replaces them.
        if (value != nullptr) out[key] = value;
    }
    return true;
}

bool Utils::deleteBackupSnap(const std::string &volume, const std::string &directory,
                             const std::string &name) {
    // name must be a single component, so that target lies directly under directory and ".."
    // cannot lead the deletion elsewhere.
    if (volume.empty() || !isPathComponent(name)) return false;
    if (!isDirectory(directory)) return false;
    const std::string target = directory + "/" + name;
    const std::string backup = target + "/" + EnginePaths::kBackupDir;

    SzList list = allocList();
    if (list) {
        WLIBSZLIST *raw = list.release();
        const int found = KESTBtrfsListSubvol(volume.c_str(), target.c_str(), &raw);
        list.reset(raw);
        if (found < 0) {
            ENGINE_LOG(LOG_ERR, "Failed to list btrfs subvol in %s [0x%04X %s:%d]", volume.c_str(),
                       ENGINE_CORE_ERR);
        } else {
            for (int i = 0; i < list->nItem; ++i) {
                const char *path = WLIBCSzListGet(list.get(), i);
                // Asks btrfs directly instead of through isBtrfsSubvol, which would also answer
                // true for a path that is gone.
                if (KESTBtrfsIsSubVol(path) == 1 && KESTBtrfsDeleteSubvolFaultTolerant(path) < 0)
                    ENGINE_PLOG_AS(LOG_DEBUG, "deleteBackupSnap",
                                   "Failed to delete backup snap. :(%s)", path);
            }
        }
    }
    if (isDirectory(target)) {
        // remove deletes a directory only when it is empty, so the inner one goes first and
        // anything still inside keeps both in place.
        remove(backup.c_str());
        remove(target.c_str());
    }
    return true;
}

bool Utils::hasMember(const std::vector<std::string> &list, const std::string &value) {
    for (const std::string &item : list)
        if (item == value) return true;
    return false;
}

bool Utils::processListSnap(const std::string &directory, Json::Value &out) {
    if (!isDirectory(directory)) return true;
    // JsonCpp's operator[] with a name works on null or an object only. Null turns into an object
    // at the first append, so a directory without subvolumes leaves out as it was.
    if (!out.isNull() && !out.isObject()) return false;
    std::unique_ptr<DIR, DirClose> dir(opendir(directory.c_str()));
    if (!dir) return false;
    // btrfs lists a directory in the order its entries were made; that order
    // is kept.
    while (const struct dirent *entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = directory + "/" + name;
        if (!isBtrfsSubvol(path)) continue;
        // "snapshots" and "ruuid" run in parallel: index i in both is the same snapshot. When the
        // UUID cannot be read, the name is already appended, so the arrays no longer pair up after
        // a false result.
        out["snapshots"].append(name);
        std::string ruuid;
        if (!getSnapRecvUUID(path, ruuid)) {
            ENGINE_LOG(LOG_ERR, "Failed to get recv UUID for snap: (%s)", path.c_str());
            return false;
        }
        out["ruuid"].append(ruuid);
    }
    return true;
}

bool Utils::initSendStatus(const std::string &token) {
    if (token.empty()) {
        ENGINE_LOG(LOG_ERR, "Empty token(%s)", token.c_str());
        return false;
    }
    SyncStatus status;
    if (!SyncStatus::initSyncStatus(status, token)) return false;
    // Later log lines carry this form in place of the token itself.
    const std::string shown = tokenForLog(token);
    // Status and pid are reset before the size is looked at, so a resumed transfer starts with
    // these fresh too. With a total of 5000 and 2000 synced, only those two numbers survive.
    if (!status.setStatus(0, 0)) {
        ENGINE_LOG(LOG_ERR, "Failed to setStatus for token(%s)", shown.c_str());
        return false;
    }
    if (!status.setPid(-1)) {
        ENGINE_LOG(LOG_ERR, "Failed to set pid for token(%s)", shown.c_str());
        return false;
    }
    // A resumed transfer keeps its counters.
    if (status.getTotalSize() != 0) return true;
    if (!status.setSyncedSize(0)) {
        ENGINE_LOG(LOG_ERR, "Failed to setSynced and setSyncedSize for token(%s)", shown.c_str());
        return false;
    }
    if (!status.setTotalSize(static_cast<uint64_t>(0))) {
        ENGINE_LOG(LOG_ERR, "Failed to setSynced and setTotalSize for token(%s)", shown.c_str());
        return false;
    }
    return true;
}

bool Utils::isUUIDText(const std::string &text) { return KestDRCore::IsUUID(text); }

bool Utils::isPathComponent(const std::string &name) {
    // The NUL test matters because std::string can hold one while C calls stop at it: "a", NUL,
    // "b" would be checked as three characters but used as "a". A name such as "..." passes.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace KestBtrfsReplica
