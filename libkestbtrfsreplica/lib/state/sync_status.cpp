/*
 * Keeps the status of one transfer, named by its UUID token, as JSON text in a block of 1024
 * bytes. init has to succeed first: it makes the directories and opens the file, and the block is
 * then read and rewritten in place through that one descriptor. Readers load the object through
 * readStatus, while setters hand changeStatus a function that edits the loaded object before it is
 * written back whole. Both take a lock on a separate file. A list of snapshot names too long for
 * the block moves to a second file and is merged back on reading.
 */
#include "kestbtrfsreplica/sync_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "json_ext.h"
#include "kest_share_snapshot.h"
#include "kestbtrfsreplica/utils.h"
#include "state/engine_log.h"
#include "state/engine_paths.h"
#include "state/process_identity.h"
#include "state/state_dir.h"

namespace KestBtrfsReplica {

namespace {

using EnginePaths::kStatusDir;
const char kLockDir[] = "/run/lock/kestbtrfsreplica/sync_status";

constexpr size_t kBlockSize = 1024;
// At most 1023 bytes of text, so at least one zero byte ends it and the block can be read back as
// a C string.
constexpr size_t kTextMax = kBlockSize - 1;

const char kSnapshotsKey[] = "success_snapshots";
// A "success_snapshots" list too long for the block lives in a file of its
// own beside it; this key in the block says so.
const char kSnapshotsFileKey[] = "success_snapshots_file";
// Why a failed transfer failed, in words (bounded where it is made).
const char kCauseKey[] = "cause";
constexpr int kStateFail = 2;

struct ListFree {
    void operator()(WLIBSZLIST *list) const { WLIBCSzListFree(list); }
};
using SzList = std::unique_ptr<WLIBSZLIST, ListFree>;

// Gives an empty pointer when the allocation or a push fails, so a caller never works with a
// shortened list.
SzList listOf(const std::vector<std::string> &items) {
    SzList list(WLIBCSzListAlloc(1024));
    if (!list) {
        ENGINE_LOG(LOG_ERR, "WLIBCSzListAlloc failed. [0x%04X %s:%d]", ENGINE_CORE_ERR);
        return list;
    }
    for (const std::string &item : items) {
        // The push takes the address of the pointer and so may replace the list. Ownership is
        // given up before the call and taken back from whatever pointer it leaves, also when it
        // failed.
        WLIBSZLIST *raw = list.release();
        const int r = WLIBCSzListPush(&raw, item.c_str());
        list.reset(raw);
        if (r < 0) return SzList();
    }
    return list;
}

void unlinkLogged(const std::string &path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        ENGINE_LOG(LOG_ERR, "Failed to unlink file (%s) err:(%s) ", path.c_str(), strerror(errno));
}

}  // namespace

SyncStatus::SyncStatus() = default;

SyncStatus::SyncStatus(const std::string &token) { init(token); }

SyncStatus::~SyncStatus() {
    unlockFile();
    if (_fd >= 0) close(_fd);
}

bool SyncStatus::initSyncStatus(SyncStatus &status, const std::string &token) {
    if (status.init(token)) return true;
    ENGINE_LOG(LOG_ERR, "Failed to init sync status token(%s)", tokenForLog(token).c_str());
    return false;
}

bool SyncStatus::init(const std::string &token) {
    // An object already bound keeps its first token: a second init returns true without looking at
    // the new one.
    if (isValid()) return true;
    // The token names files: only UUID text may.
    if (!Utils::isUUIDText(token)) return false;
    // Status files and their locks are named after the token: no other user
    // may list them. The lock root comes with its private subdirectory.
    for (const char *dir : {kStatusDir, kLockDir}) {
        if (!makePrivateStateDirectory(dir)) {
            ENGINE_LOG(LOG_ERR, "Faild to mkdir %s, err:(%s).[0x%04X %s:%d]", dir, strerror(errno),
                       ENGINE_CORE_ERR);
            return false;
        }
    }
    const std::string path = getFileName(token);
    // A missing file is created empty and later reads as an empty object. O_NOFOLLOW refuses a
    // symbolic link under that name. The members are set only once the open has succeeded, so a
    // failed init leaves the object invalid.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        ENGINE_LOG(LOG_ERR, "Faild to open %s, err:(%s).", path.c_str(), strerror(errno));
        return false;
    }
    _token = token;
    _path = path;
    _lockPath = getFileLockName(token);
    _fd = fd;
    return true;
}

bool SyncStatus::isValid() const { return _fd >= 0 && !_token.empty() && !_path.empty(); }

// Asks about the name, not the descriptor: after cleanFile the open descriptor still works, yet
// this returns false.
bool SyncStatus::isFileExist() const { return WLIBCFileExist(_path.c_str()) == 1; }

std::string SyncStatus::getFileName(const std::string &token) {
    return EnginePaths::statusFileOf(token);
}

std::string SyncStatus::getFileLockName(const std::string &token) {
    return std::string(kLockDir) + "/" + token + ".lock";
}

std::string SyncStatus::getSnapshotsFileName(const std::string &token) {
    return getFileName(token) + "." + kSnapshotsKey;
}

bool SyncStatus::lockFile(bool write) {
    if (!isValid()) {
        ENGINE_LOG(LOG_ERR, "Invalid object token (%s)", tokenForLog(_token).c_str());
        return false;
    }
    if (Utils::lockJsonFile(_lockPath, write, _lockFd)) return true;
    ENGINE_LOG(LOG_ERR, "Failed to lock file (%s) token (%s)", _lockPath.c_str(),
               tokenForLog(_token).c_str());
    return false;
}

// Returns true when no lock is held. The descriptor is forgotten even if unlocking fails, so the
// same one is not unlocked twice.
bool SyncStatus::unlockFile() {
    if (!isValid()) return false;
    if (_lockFd == -1) return true;
    const bool ok = Utils::unlockJsonFile(_lockFd);
    _lockFd = -1;
    return ok;
}

// Null means an invalid object or a failed read; an empty object means a new file or text that
// does not parse to an object. changeStatus relies on the difference: it writes over the second
// but not the first. Takes no lock itself, so callers lock first.
Json::Value SyncStatus::getJsonStatusAttr() {
    if (!isValid()) {
        ENGINE_LOG(LOG_ERR, "Invalid object token (%s)", tokenForLog(_token).c_str());
        return Json::Value();
    }
    char text[kBlockSize] = {};
    const ssize_t n = pread(_fd, text, kTextMax, 0);
    if (n < 0) {
        ENGINE_LOG(LOG_ERR, "Failed to read file token (%s), err(%s)", tokenForLog(_token).c_str(),
                   strerror(errno));
        return Json::Value();
    }
    Json::Value status;
    if (!JsonExt::fromString(text, status) || !status.isObject())
        return Json::Value(Json::objectValue);
    // The marker is swapped for the list itself, so callers find the names under one key wherever
    // they are stored. When the second file cannot be read as an array, neither key is in the
    // result.
    if (status.isMember(kSnapshotsFileKey)) {
        status.removeMember(kSnapshotsFileKey);
        Json::Value names;
        if (Utils::JsonFromFile(names, getSnapshotsFileName(_token)) && names.isArray())
            status[kSnapshotsKey] = names;
    }
    return status;
}

// Writes the whole object or returns false with the old block unchanged when the text is too long.
// For example, 30 names of 40 characters take over 1200 bytes, more than the 1023 allowed, so the
// list goes to its own file and the block holds only the marker and the other keys. If those alone
// exceed 1023 bytes, nothing is written at all.
bool SyncStatus::setJsonStatusAttr(const Json::Value &status) {
    if (!isValid()) {
        ENGINE_LOG(LOG_ERR, "Invalid object token (%s)", tokenForLog(_token).c_str());
        return false;
    }
    const std::string snapshotsFile = getSnapshotsFileName(_token);
    std::string text = JsonExt::toString(status);
    bool spilled = false;
    // Cut text would lose every key; a long list of names moves to its own
    // file instead, written before the block that points at it.
    if (text.size() > kTextMax && status.isMember(kSnapshotsKey)) {
        Json::Value block = status;
        block.removeMember(kSnapshotsKey);
        block[kSnapshotsFileKey] = true;
        text = JsonExt::toString(block);
        if (text.size() <= kTextMax) {
            if (!Utils::JsonToFile(status[kSnapshotsKey], snapshotsFile, 0600)) {
                ENGINE_LOG(LOG_ERR, "Failed to write file token (%s), err(%s)",
                           tokenForLog(_token).c_str(), strerror(errno));
                return false;
            }
            spilled = true;
        }
    }
    if (text.size() > kTextMax) {
        ENGINE_LOG(LOG_ERR, "Failed to write file token (%s), err(%s)", tokenForLog(_token).c_str(),
                   strerror(EFBIG));
        return false;
    }
    // The full 1024 bytes are written, padded with zeros, so no tail of an earlier, longer text
    // stays behind a shorter one.
    char block[kBlockSize] = {};
    memcpy(block, text.data(), text.size());
    if (pwrite(_fd, block, kBlockSize, 0) != static_cast<ssize_t>(kBlockSize)) {
        ENGINE_LOG(LOG_ERR, "Failed to write file token (%s), err(%s)", tokenForLog(_token).c_str(),
                   strerror(errno));
        return false;
    }
    // The list now fits the block or is gone, so an older list file is stale. It is removed only
    // after the new block is written, because until then the old block may still point at it.
    if (!spilled && unlink(snapshotsFile.c_str()) != 0 && errno != ENOENT)
        ENGINE_LOG(LOG_ERR, "Failed to unlink file (%s) err:(%s) ", snapshotsFile.c_str(),
                   strerror(errno));
    return true;
}

Json::Value SyncStatus::readStatus() {
    if (!lockFile(false))
        ENGINE_LOG(LOG_ERR, "lock failed token (%s)", tokenForLog(_token).c_str());
    Json::Value status = getJsonStatusAttr();
    unlockFile();
    return status;
}

// Loads, edits and stores under one write lock, so setters of different keys do not undo each
// other. The loaded object includes a list kept in the second file, so even setPid writes that
// list out again.
template <typename Change>
bool SyncStatus::changeStatus(Change change) {
    if (!lockFile(true)) ENGINE_LOG(LOG_ERR, "lock failed token (%s)", tokenForLog(_token).c_str());
    Json::Value status = getJsonStatusAttr();
    // A block that could not be read is not overwritten with a single key.
    bool ok = false;
    if (status.isObject()) {
        change(status);
        ok = setJsonStatusAttr(status);
    }
    unlockFile();
    return ok;
}

namespace {

// Each reader checks its keys in order: a missing or mistyped one is logged
// and ends the read, leaving later outputs alone.
class StatusReader {
public:
    // Holds a reference to status, so the caller's object must outlive the reader. blanks only
    // sets the spacing in the log line.
    StatusReader(const Json::Value &status, const std::string &token, const char *blanks = " ")
        : _status(status), _token(tokenForLog(token)), _blanks(blanks) {}

    bool get(const char *key, int &out) { return found(key, JsonExt::getInt(_status, key, out)); }
    bool get(const char *key, uint64_t &out) {
        return found(key, JsonExt::getUInt64(_status, key, out));
    }
    bool get(const char *key, std::vector<std::string> &out) {
        Json::Value names;
        if (!found(key, JsonExt::getArray(_status, key, names))) return false;
        // Names are appended, and entries that are not strings are skipped without failing the
        // read.
        for (const Json::Value &name : names)
            if (name.isString()) out.push_back(name.asString());
        return true;
    }

private:
    bool found(const char *key, bool present) {
        if (!present)
            ENGINE_LOG(LOG_ERR, "Do not have member (%s)%stoken (%s)", key, _blanks,
                       _token.c_str());
        return present;
    }

    const Json::Value &_status;
    std::string _token;
    const char *_blanks;
};

}  // namespace

// On false, state may already be filled in: it is read before errcode.
bool SyncStatus::getState(int &state, int &errcode) {
    const Json::Value status = readStatus();
    StatusReader read(status, _token);
    return read.get("state", state) && read.get("errcode", errcode);
}

bool SyncStatus::getProgress(uint64_t &synced, uint64_t &total) {
    const Json::Value status = readStatus();
    StatusReader read(status, _token);
    return read.get("sync_size", synced) && read.get("total_sync_size", total);
}

bool SyncStatus::getSyncedSize(uint64_t &synced) {
    const Json::Value status = readStatus();
    return StatusReader(status, _token).get("sync_size", synced);
}

// All four values come from one read of the block, so they belong together; separate calls to
// getState and getProgress could straddle a change.
bool SyncStatus::getStateAndProgress(int &state, int &errcode, uint64_t &synced, uint64_t &total) {
    const Json::Value status = readStatus();
    StatusReader read(status, _token);
    return read.get("state", state) && read.get("errcode", errcode) &&
           read.get("sync_size", synced) && read.get("total_sync_size", total);
}

bool SyncStatus::getPid(int &pid) {
    const Json::Value status = readStatus();
    return StatusReader(status, _token, "  ").get("pid", pid);
}

// Gives 0 both for a missing size and for a stored 0, and logs neither.
uint64_t SyncStatus::getTotalSize() {
    const Json::Value status = readStatus();
    uint64_t total = 0;
    return JsonExt::getUInt64(status, "total_sync_size", total) ? total : 0;
}

bool SyncStatus::getSuccessSnapshots(std::vector<std::string> &names) {
    names.clear();
    const Json::Value status = readStatus();
    return StatusReader(status, _token, "  ").get(kSnapshotsKey, names);
}

// A missing cause is normal, as setStatus and setFinished remove it, so it gives an empty string
// and no log line.
std::string SyncStatus::getCause() {
    const Json::Value status = readStatus();
    std::string cause;
    return JsonExt::getString(status, kCauseKey, cause) ? cause : std::string();
}

bool SyncStatus::setStatus(int state, int errcode) {
    // Both keys in one change, so no reader sees a new state with an old code.
    return changeStatus([&](Json::Value &status) {
        status["state"] = state;
        status["errcode"] = errcode;
        // A cause left from an earlier failure must not be read as belonging to the new state.
        status.removeMember(kCauseKey);
    });
}

bool SyncStatus::setFailed(int errcode, const std::string &cause) {
    // A reader that sees the failure sees its cause.
    const auto fail = [&](const std::string &told) {
        return changeStatus([&](Json::Value &status) {
            status["state"] = kStateFail;
            status["errcode"] = errcode;
            if (told.empty()) {
                status.removeMember(kCauseKey);
            } else {
                status[kCauseKey] = told;
            }
        });
    };
    // A cause the block cannot hold never keeps the failure from being told.
    return fail(cause) || (!cause.empty() && fail(""));
}

bool SyncStatus::setFinished() {
    return changeStatus([&](Json::Value &status) {
        uint64_t synced = 0, total = 0;
        JsonExt::getUInt64(status, "sync_size", synced);
        JsonExt::getUInt64(status, "total_sync_size", total);
        // Both sizes end up equal, so progress reads as complete even if the total was only an
        // estimate: 700 of 1000 becomes 1000 of 1000, and 1200 of 1000 becomes 1200 of 1200.
        const uint64_t all = std::max(synced, total);
        status["sync_size"] = Json::UInt64(all);
        status["total_sync_size"] = Json::UInt64(all);
        status["state"] = 5;
        status["errcode"] = 0;
        status.removeMember(kCauseKey);
    });
}

bool SyncStatus::setSyncedSize(uint64_t bytes) {
    return changeStatus([&](Json::Value &status) { status["sync_size"] = Json::UInt64(bytes); });
}

bool SyncStatus::setTotalSize(uint64_t bytes) {
    return changeStatus(
        [&](Json::Value &status) { status["total_sync_size"] = Json::UInt64(bytes); });
}

// Reads to the end of the stream and stores each matching size at once, so the last one stands:
// "About:4096" sets 4096. Other lines are skipped, and a stream without a match still returns
// true. The stream is not closed here.
bool SyncStatus::setTotalSize(FILE *stream) {
    if (stream == nullptr) return false;
    char line[1024];
    while (fgets(line, sizeof line, stream) != nullptr) {
        unsigned long long bytes = 0;
        if (sscanf(line, "About:%llu\n", &bytes) != 1) continue;
        if (!setTotalSize(static_cast<uint64_t>(bytes))) {
            ENGINE_LOG(LOG_ERR, "Failed to setTotalsize. token (%s)", tokenForLog(_token).c_str());
            return false;
        }
    }
    return true;
}

// Replaces the whole list. With no names an empty array is stored, so getSuccessSnapshots succeeds
// with nothing, whereas it fails when the key was never set.
bool SyncStatus::setSuccessSnapshots(const std::vector<std::string> &names) {
    return changeStatus([&](Json::Value &status) {
        Json::Value list(Json::arrayValue);
        for (const std::string &name : names) list.append(name);
        status[kSnapshotsKey] = list;
    });
}

bool SyncStatus::setPid(int pid) {
    return changeStatus([&](Json::Value &status) { status["pid"] = pid; });
}

bool SyncStatus::failWhenWriterGone(int errcode) {
    // Under the write lock: a writer alive at the check can no longer end
    // the transfer unseen, and one that ended wrote its last state first.
    if (!lockFile(true)) return false;
    Json::Value status = getJsonStatusAttr();
    int state = -1, pid = -1;
    // Only a transfer in state 0 or 1 with a recorded pid above 1 can be failed here. The -1
    // stored below, like a missing pid, never counts as a writer that is gone.
    bool gone = JsonExt::getInt(status, "state", state) && (state == 0 || state == 1) &&
                JsonExt::getInt(status, "pid", pid) && pid > 1 &&
                !ProcessIdentity::isRecordedProcess(pid, _path);
    if (gone) {
        status["state"] = kStateFail;
        status["errcode"] = errcode;
        status["pid"] = -1;
        status.removeMember(kCauseKey);
        // True is returned only if the failure was also stored; a second call finds state 2 and
        // returns false.
        gone = setJsonStatusAttr(status);
    }
    unlockFile();
    return gone;
}

bool SyncStatus::cleanFile(const std::string &token) {
    // init refuses such a token, so it has no files to remove. Failed unlinks are only logged, and
    // the result is true in every case.
    if (!Utils::isUUIDText(token)) return true;
    const std::string path = getFileName(token);
    if (WLIBCFileExist(path.c_str()) == 1) {
        unlinkLogged(path);
        unlinkLogged(getFileLockName(token));
    }
    // Removed even when the status file is already gone, so a list file left alone does not stay
    // behind.
    unlinkLogged(getSnapshotsFileName(token));
    return true;
}

bool SyncStatus::getTotalSize(const std::vector<std::string> &snapshots, const std::string &parent,
                              const std::vector<std::string> &clones, uint64_t &total,
                              FILE *&stream) {
    // Nothing to measure: total and stream keep what the caller put in them.
    if (snapshots.empty()) return true;
    SzList snapshotList = listOf(snapshots);
    SzList cloneList = clones.empty() ? SzList() : listOf(clones);
    // An empty cloneList is an error only if clones were given; without any, the null pointer is
    // passed on, as it is for an empty parent.
    if (!snapshotList || (!clones.empty() && !cloneList)) return false;
    unsigned long long bytes = 0;
    if (KESTShareSnapCalculateTotalSize(snapshotList.get(), cloneList.get(),
                                        parent.empty() ? nullptr : parent.c_str(), &bytes,
                                        &stream) < 0) {
        ENGINE_LOG(LOG_ERR, "KESTShareSnapCalculateTotalSize failed.[0x%04X %s:%d]",
                   ENGINE_CORE_ERR);
        return false;
    }
    total = bytes;
    return true;
}

}  // namespace KestBtrfsReplica
