/*
 * Keeps the LUN records in one JSON file and converts each between its struct and its JSON form. A
 * LunStore loads the records under an exclusive lock and holds that lock until it is destroyed, so
 * a caller's reading, changing and saving are one step to other users of the store. Changes stay
 * in memory until save(), which puts a complete new file in place of the old one. Since the array
 * is kept as JSON, records that lunFromJson refuses survive a save.
 */
#include "lun_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "json_ext.h"

namespace KestISCSI {

const char kStoreDir[] = "/var/lib/kestiscsi";

namespace {

const char kStoreFile[] = "/var/lib/kestiscsi/luns.json";
// The lock is on a file of its own because save() replaces the store file by rename; a lock on the
// store itself would stay with the replaced file.
const char kLockFile[] = "/var/lib/kestiscsi/luns.json.lock";

bool makeDir(const char *dir) { return mkdir(dir, 0700) == 0 || errno == EEXIST; }

bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

LunStore::LunStore(bool forWrite) {
    if (forWrite && (!makeDir("/var/lib") || !makeDir(kStoreDir))) return;
    lock_ = open(kLockFile, O_RDWR | O_CLOEXEC | O_NOFOLLOW | (forWrite ? O_CREAT : 0), 0600);
    // A reader does not create the lock file; when it is missing the store counts as empty. lock_
    // is then -1, so save() on such an object returns false.
    if (lock_ < 0 && !forWrite && errno == ENOENT) {
        ok_ = true;
        return;
    }
    // The lock is exclusive for readers too. A wait broken by a signal starts again; another error
    // gives up the descriptor and leaves the store not ok.
    while (lock_ >= 0 && flock(lock_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        close(lock_);
        lock_ = -1;
    }
    if (lock_ < 0) return;
    ok_ = true;
    std::ifstream in(kStoreFile);
    std::stringstream text;
    text << in.rdbuf();
    Json::Value root;
    // A missing or unreadable store holds no LUN; a record of the wrong shape
    // is skipped by its readers.
    if (JsonExt::fromString(text.str(), root) && root.isObject() && root["luns"].isArray())
        luns_ = root["luns"];
}

LunStore::~LunStore() {
    if (lock_ >= 0) close(lock_);
}

bool LunStore::save() {
    if (lock_ < 0) return false;
    Json::Value root(Json::objectValue);
    root["luns"] = luns_;
    const std::string temp = std::string(kStoreFile) + ".tmp";
    // The mode given here does not apply to a temporary file left from an earlier run, hence the
    // fchmod below.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool written =
        writeAll(fd, JsonExt::toString(root)) && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
    // The rename comes after fsync, so the store's name does not move to data that has yet to
    // reach the disk. On failure the old store stays as it was.
    if (close(fd) != 0 || !written || rename(temp.c_str(), kStoreFile) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// The keys must match those in lunFromJson, which refuses a record that lacks one of them.
Json::Value lunToJson(const KESTISCSILUN &lun) {
    Json::Value json(Json::objectValue);
    json["lid"] = lun.lid;
    json["uuid"] = lun.szUuid;
    json["name"] = lun.szName;
    json["type"] = lun.type;
    json["flags"] = lun.flags;
    json["location"] = lun.szLocation;
    json["dir_name"] = lun.szDirName;
    json["base_name"] = lun.szBaseName;
    json["retention_id"] = lun.retentionId;
    json["app_aware"] = lun.appAware != 0;
    json["sched_task_id"] = lun.schedTaskId;
    json["snapshots_loaded"] = lun.snapshotsLoaded != 0;
    return json;
}

namespace {

bool copyText(const Json::Value &json, const char *key, char *buf, size_t size) {
    std::string text;
    // A text must leave room for its terminator: the 37-byte uuid buffer takes 36 characters at
    // most. A longer one is refused, not cut.
    if (!JsonExt::getString(json, key, text) || text.size() >= size) return false;
    memcpy(buf, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

// All or nothing: fields are gathered in out, and lun is written only when all of them were read,
// so a refused record leaves it unchanged.
bool lunFromJson(const Json::Value &json, KESTISCSILUN &lun) {
    KESTISCSILUN out{};
    int flags = 0;
    bool appAware = false;
    bool loaded = false;
    if (!JsonExt::getInt(json, "lid", out.lid) || !JsonExt::getInt(json, "type", out.type) ||
        !JsonExt::getInt(json, "flags", flags) ||
        !JsonExt::getInt(json, "retention_id", out.retentionId) ||
        !JsonExt::getInt(json, "sched_task_id", out.schedTaskId) ||
        !JsonExt::getBool(json, "app_aware", appAware) ||
        !JsonExt::getBool(json, "snapshots_loaded", loaded) ||
        !copyText(json, "uuid", out.szUuid, sizeof out.szUuid) ||
        !copyText(json, "name", out.szName, sizeof out.szName) ||
        !copyText(json, "location", out.szLocation, sizeof out.szLocation) ||
        !copyText(json, "dir_name", out.szDirName, sizeof out.szDirName) ||
        !copyText(json, "base_name", out.szBaseName, sizeof out.szBaseName))
        return false;
    out.flags = static_cast<unsigned int>(flags);
    out.appAware = appAware ? 1 : 0;
    out.snapshotsLoaded = loaded ? 1 : 0;
    lun = out;
    return true;
}

bool isNameComponent(const char *name) {
    // The length is bounded first, so the string calls after it run only on a name that ends
    // within 256 bytes.
    const size_t n = strnlen(name, KEST_ISCSI_NAME_SIZE);
    return n > 0 && n < KEST_ISCSI_NAME_SIZE && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
           strchr(name, '/') == nullptr;
}

}  // namespace KestISCSI
