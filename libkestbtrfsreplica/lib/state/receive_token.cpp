/*
 * Keeps the receive tokens in a JSON map on disk, keyed by token, and issues, looks up, locks,
 * expires and removes them. An operation opens a TokenMap, which takes the lock file and reads the
 * map; changes are made to that copy in memory and reach the disk only through write(). Issuing
 * first resolves the directory, then runs the busy test, the resume search and the creation of an
 * entry under one write lock. The temporary directory of a token is handled apart from the map,
 * but its place comes from the volume path stored in the token's entry.
 */
#include "kestbtrfsreplica/receive_token.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include "json_ext.h"
#include "kest_btrfs.h"
#include "kest_volume.h"
#include "kestbtrfsreplica/utils.h"
#include "room/address_key.h"
#include "state/engine_log.h"
#include "state/engine_paths.h"
#include "state/json_file_lock.h"
#include "state/state_dir.h"
#include "state/token_scan.h"

namespace KestBtrfsReplica {

namespace {

const char *const kLockDir = EnginePaths::kLockRoot;
const char kLockPath[] = "/run/lock/kestbtrfsreplica/btrfs_snap_replica_recv_token.lock";
const char kMapDir[] = "/usr/kest/etc/kestbtrfsreplica";
const char kMapPath[] = "/usr/kest/etc/kestbtrfsreplica/btrfs_snap_replica_recv_token";

// The web API caller a token was issued to, and when it was last handed
// out: the receive server serves a connection from there that came after
// it ahead of strangers.
const char kCallerKey[] = "issued_to";
// Separate from "time", from which the lifetime is counted: handing out a resumable token again
// changes this member and leaves "time" as it was.
const char kHandedKey[] = "issued_at";

// The map holds the receive server's credentials.
constexpr mode_t kMapMode = 0600;

bool makeDirLogged(const char *dir, bool privateDir = false) {
    if (privateDir ? makePrivateStateDirectory(dir) : makeStateDirectory(dir)) return true;
    ENGINE_LOG(LOG_ERR, "Faild to mkdir %s, err:(%s).[0x%04X %s:%d]", dir, strerror(errno),
               ENGINE_CORE_ERR);
    return false;
}

// The token map, read under its lock for the life of the object.
class TokenMap {
public:
    // Makes the lock directory, takes the lock, makes the map directory and
    // reads the map; a map that is not an object counts as empty. caller
    // names the operation in log lines.
    TokenMap(bool write, const char *caller) : _caller(caller) {
        // An early return leaves _open false, and the operations below give up on that before they
        // touch map.
        if (!makeDirLogged(kLockDir)) return;
        _lock = std::make_unique<JsonFileLock>(kLockPath, write);
        if (!_lock->locked() || !makeDirLogged(kMapDir, true)) return;
        // The result is not tested: what counts is whether map is an object afterwards.
        Utils::JsonFromFile(map, kMapPath);
        if (!map.isObject()) {
            ENGINE_PLOG_AS(LOG_ERR, _caller, "Failed to get attr from from the map file");
            map = Json::Value(Json::objectValue);
        }
        _open = true;
    }
    // Releases by hand so that a failure can be logged, which the lock's own destructor would not
    // do. _lock is null when the lock directory could not be made.
    ~TokenMap() {
        if (_lock && !_lock->release())
            ENGINE_LOG(LOG_ERR, "Failed to unlock the file [%s]", kMapPath);
    }

    bool open() const { return _open; }

    // Replaces the whole file with the copy in memory, so call it only on an object opened with
    // write set: under a read lock, a change made by another holder could be overwritten.
    bool write() {
        if (!makeDirLogged(kMapDir, true)) return false;
        if (Utils::JsonToFile(map, kMapPath, kMapMode)) return true;
        ENGINE_PLOG_AS(LOG_ERR, _caller, "Failed to write json file (%s)", kMapPath);
        return false;
    }

    Json::Value map;

private:
    const char *_caller;
    std::unique_ptr<JsonFileLock> _lock;
    bool _open = false;
};

// present serves getMember, which has to tell a missing member from one stored as an empty string.
std::string stringMember(const Json::Value &entry, const char *key, bool *present = nullptr) {
    std::string value;
    const bool found = JsonExt::getString(entry, key, value);
    if (present != nullptr) *present = found;
    return value;
}

using TokenScan::issueTime;
using TokenScan::kTokenLifetime;

bool isLocked(const Json::Value &entry) { return stringMember(entry, "lock") == "yes"; }

// A recorded backup path marks a receive that can be resumed. Such a token is exempt from the
// lifetime in isValidToken and expectedCallers, and removeUnusedTokens keeps it.
bool hasBackup(const Json::Value &entry) {
    return !stringMember(entry, "recv_backup_path").empty();
}

// True means refused. A token becomes a map key and a directory name under the receive root, so
// text that is not in UUID form is turned away before either is touched.
bool refuseToken(const std::string &token, const char *caller) {
    if (Utils::isUUIDText(token)) return false;
    ENGINE_PLOG_AS(LOG_ERR, caller, "Invalid token (%s)", tokenForLog(token).c_str());
    return true;
}

// changed is set but never cleared here, so one flag can gather the removals of several scans
// before a single write.
void dropEntries(Json::Value &map, const std::vector<std::string> &drop, bool &changed) {
    for (const std::string &token : drop) map.removeMember(token);
    if (!drop.empty()) changed = true;
}

// Busy test of path on an open map (TokenScan::scanBusy); the entries it
// finds stale are dropped.
bool scanBusy(Json::Value &map, const std::string &path, bool &changed) {
    ENGINE_PLOG_AS(LOG_DEBUG, "isRecvPathBusy", "isRecvPathBusy, recvPath:(%s)", path.c_str());
    const time_t now = time(nullptr);
    const TokenScan::BusyResult scan = TokenScan::scanBusy(map, path, now);
    if (!scan.youngToken.empty())
        ENGINE_PLOG_AS(LOG_ERR, "isRecvPathBusy", "token %s timeout file time: %lu, curtime: %lu",
                       tokenForLog(scan.youngToken).c_str(), (unsigned long)scan.youngIssued,
                       (unsigned long)now);
    dropEntries(map, scan.drop, changed);
    ENGINE_PLOG_AS(LOG_DEBUG, "isRecvPathBusy", "isRecvPathBusy, return:%d", scan.busy ? 1 : 0);
    return scan.busy;
}

// Resume search of path on an open map (TokenScan::scanResumable); the
// entries it finds unusable are dropped.
bool scanResumable(Json::Value &map, const std::string &path, std::string &token, bool &changed) {
    // The scan is given the subvolume test as a callback, to check backup paths against the file
    // system. token is assigned only when a resumable entry is found.
    const TokenScan::ResumeResult scan = TokenScan::scanResumable(
        map, path, [](const std::string &backup) { return Utils::isBtrfsSubvol(backup); });
    dropEntries(map, scan.drop, changed);
    if (scan.found) token = scan.token;
    return scan.found;
}

// The address of the web API caller this process serves; "" for a local
// call or anything that is not a numeric address.
std::string callerAddress() {
    const char *addr = getenv("REMOTE_ADDR");
    if (addr == nullptr || !room::AddressKey::FromText(addr).IsSet()) return "";
    return addr;
}

// Records the caller with the token it gets, and when; whether the entry
// changed.
bool recordCaller(Json::Value &entry) {
    // A local call has no caller address: the entry then keeps the caller and hand-out time it
    // had. If only the clock fails, the new caller is still recorded, beside the older time.
    const std::string caller = callerAddress();
    if (caller.empty()) return false;
    entry[kCallerKey] = caller;
    const time_t now = time(nullptr);
    if (now != static_cast<time_t>(-1)) entry[kHandedKey] = Json::Int64(now);
    return true;
}

// When the entry's token was last handed out: the later of its issue and
// its last hand-out to a caller.
time_t handedAt(const Json::Value &entry) {
    // The later time is needed because a local reissue renews "time" alone: with issued_at 1500
    // and "time" renewed to 2000, the answer is 2000. A member that is absent or not a whole
    // number leaves the issue time as the answer.
    const Json::Value *handed = entry.find(kHandedKey, kHandedKey + sizeof(kHandedKey) - 1);
    const time_t issued = issueTime(entry);
    if (handed == nullptr || !handed->isIntegral() || handed->isBool()) return issued;
    return std::max<time_t>(issued, static_cast<time_t>(handed->asInt64()));
}

// The receive root of a volume holds a directory per token: only its owner
// may list it.
bool makeReceiveDir(const std::string &dir, bool root) {
    if (isDirectory(dir)) return true;
    // EEXIST counts as made, since another process may have created the directory after the test
    // above.
    if (root ? makePrivateDirectory(dir) : (mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST))
        return true;
    ENGINE_PLOG_AS(LOG_ERR, "getOrCreateReceiveTmpDir", "Faild to mkdir %s, err:(%s).", dir.c_str(),
                   strerror(errno));
    return false;
}

// The directory a receive directory's token was issued for, when root's
// tool named it: a receive with the token takes no other.
const char kDirKey[] = "recv_dir_id";

// Which directory the descriptor holds ("device:inode"); "" when unknown.
std::string directoryId(int fd) {
    // Device and inode follow the directory itself: it keeps its id when renamed, while its old
    // name may come to stand for another directory with another id.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The path by which the kernel knows the directory the descriptor holds.
bool heldPath(int fd, std::string &path) {
    char buf[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // readlink adds no terminating null and cuts a long target without an error. A completely
    // filled buffer is therefore treated as cut off, and the length is passed on to assign. A
    // target that does not begin with "/" is not a file system path.
    const ssize_t n = readlink(self.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/') return false;
    path.assign(buf, static_cast<size_t>(n));
    return true;
}

// Records in entry the directory its token is for (none for an empty id);
// whether the entry changed.
bool stampDirectory(Json::Value &entry, const std::string &dirId) {
    // An empty id leaves an earlier stamp in place. The result lets issueToken skip a write when
    // nothing changed.
    if (dirId.empty() || stringMember(entry, kDirKey) == dirId) return false;
    entry[kDirKey] = dirId;
    return true;
}

// Hands out again a token of path that nobody took up, with a new issue
// time; an interrupted receive's resume point still goes first.
int reissueUnused(TokenMap &tokens, const std::string &path, const std::string &unused,
                  const std::string &dirId, std::string &token) {
    // The search drops entries it finds unusable, so it runs on a copy. Only when it finds a
    // resume point does the copy replace the map; otherwise the map still holds the entry of
    // unused, which gets its new time below.
    Json::Value rest = tokens.map;
    bool dropped = false;
    std::string found;
    if (scanResumable(rest, path, found, dropped)) {
        tokens.map = rest;
    } else {
        const time_t now = time(nullptr);
        if (now == static_cast<time_t>(-1)) {
            ENGINE_SET_ERR(kCoreErrClock);
            return -1;
        }
        tokens.map[unused]["time"] = Json::Int64(now);
        found = unused;
    }
    // found names an existing entry in both cases, so the lookup adds none. The results are not
    // needed, as the map is written in any case.
    recordCaller(tokens.map[found]);
    stampDirectory(tokens.map[found], dirId);
    if (!tokens.write()) {
        ENGINE_PLOG_AS(LOG_ERR, "genRecvToken", "Failed to set token attr err: (%s).",
                       strerror(errno));
        return -1;
    }
    ENGINE_PLOG_AS(LOG_DEBUG, "genRecvToken", "UUID (%s) for the path (%s) is founded.",
                   tokenForLog(found).c_str(), path.c_str());
    // Set only after the write succeeded, so the caller is never given a token on the strength of
    // a change that was not saved.
    token = found;
    return 0;
}

}  // namespace

// True means only that the map was read. For an unknown token entry keeps what the caller passed
// in, so pass a fresh value and test it for an object or a member afterwards.
bool RecvToken::getRecvTokenAttr(const std::string &token, Json::Value &entry) {
    if (refuseToken(token, __func__)) return false;
    TokenMap tokens(false, __func__);
    if (!tokens.open()) return false;
    if (tokens.map.isMember(token)) entry = tokens.map[token];
    return true;
}

// An unknown token gains an entry holding just this one member. The other members of an existing
// entry stay, unlike in the overload that takes a whole entry and replaces the old one.
bool RecvToken::setRecvTokenAttr(const std::string &token, const std::string &key,
                                 const std::string &value) {
    if (refuseToken(token, __func__)) return false;
    TokenMap tokens(true, __func__);
    if (!tokens.open()) return false;
    Json::Value &entry = tokens.map[token];
    if (!entry.isObject()) entry = Json::Value(Json::objectValue);
    entry[key] = value;
    return tokens.write();
}

bool RecvToken::setRecvTokenAttr(const std::string &token, const Json::Value &entry) {
    if (refuseToken(token, __func__)) return false;
    TokenMap tokens(true, __func__);
    if (!tokens.open()) return false;
    tokens.map[token] = entry;
    return tokens.write();
}

bool RecvToken::removeRecvTokenAttr(const std::string &token) {
    if (refuseToken(token, __func__)) return false;
    TokenMap tokens(true, __func__);
    if (!tokens.open()) return false;
    // An unknown token or a null entry counts as success, and the file is then not written.
    Json::Value removed;
    if (tokens.map.empty() || !tokens.map.removeMember(token.c_str(), &removed) || removed.isNull())
        return true;
    return tokens.write();
}

bool RecvToken::setTokenLocked(const std::string &token, bool locked) {
    ENGINE_PLOG(LOG_DEBUG, "set lock of token(%s) as [%d]", tokenForLog(token).c_str(),
                locked ? 1 : 0);
    return setRecvTokenAttr(token, "lock", locked ? "yes" : "no");
}

// A non-empty path turns the entry into a resumable one that no longer expires; an empty path puts
// it back under the lifetime rule.
bool RecvToken::setRecvBkupPath(const std::string &token, const std::string &path) {
    if (setRecvTokenAttr(token, "recv_backup_path", path)) return true;
    ENGINE_PLOG(LOG_ERR, " Failed to setRecvTokenAttr.");
    return false;
}

namespace {

// out is changed only on success. missingPriority sets how loudly an absent member is logged: an
// entry without a backup path is ordinary, so that lookup uses the debug level.
bool getMember(const std::string &token, const char *key, int missingPriority, std::string &out,
               const char *caller) {
    Json::Value entry;
    if (!RecvToken::getRecvTokenAttr(token, entry)) {
        ENGINE_PLOG_AS(LOG_ERR, caller, " Failed to getRecvTokenAttr.");
        return false;
    }
    bool present = false;
    const std::string value = stringMember(entry, key, &present);
    if (!present) {
        ENGINE_PLOG_AS(missingPriority, caller, " tokenAttr has no member %s", key);
        return false;
    }
    out = value;
    return true;
}

}  // namespace

bool RecvToken::getRecvPath(const std::string &token, std::string &path) {
    return getMember(token, "recv_path", LOG_ERR, path, __func__);
}

bool RecvToken::getRecvVolPath(const std::string &token, std::string &path) {
    return getMember(token, "recv_vol_path", LOG_ERR, path, __func__);
}

bool RecvToken::getRecvBkupPath(const std::string &token, std::string &path) {
    return getMember(token, "recv_backup_path", LOG_DEBUG, path, __func__);
}

bool RecvToken::isRecvPathBusy(const std::string &path) {
    // Takes the write lock although it only asks a question, because the scan may drop stale
    // entries. The answer does not depend on whether their removal could be saved. False is also
    // the answer when the map cannot be opened.
    TokenMap tokens(true, __func__);
    if (!tokens.open()) return false;
    bool changed = false;
    const bool busy = scanBusy(tokens.map, path, changed);
    if (changed) tokens.write();
    return busy;
}

// Gives 1 with token set, 0 when nothing can be resumed, and -1 when the map cannot be opened.
// token is untouched unless the answer is 1.
int RecvToken::findResumableToken(const std::string &path, std::string &token) {
    TokenMap tokens(true, __func__);
    if (!tokens.open()) return -1;
    bool changed = false;
    const bool found = scanResumable(tokens.map, path, token, changed);
    if (changed) tokens.write();
    return found ? 1 : 0;
}

namespace {

// Issues a token for the directory path names, known by its resolved name
// recvPath (and, from root's tool, dirId): as RecvToken::genRecvToken.
int issueToken(const std::string &path, const std::string &recvPath, const std::string &dirId,
               std::string &token) {
    // Receives run as root into this directory: it must really lie on a
    // btrfs volume.
    if (!Utils::isBtrfsPath(recvPath)) {
        ENGINE_PLOG_AS(LOG_ERR, "genRecvToken", "Invalid path (%s).", path.c_str());
        return -1;
    }

    // Busy test, resume search and issue under one lock: two callers never
    // both get the directory.
    TokenMap tokens(true, "genRecvToken");
    if (!tokens.open()) {
        ENGINE_PLOG_AS(LOG_ERR, "genRecvToken", "Failed to find the token for path (%s).",
                       path.c_str());
        return -1;
    }
    // Remembers that a scan dropped entries; the failure exits further down test it, so that those
    // removals are saved even though no token is issued.
    bool changed = false;
    // Busy may only mean that an earlier token still waits to be taken up, and that one is handed
    // out again. -2 is kept for a directory that has no such token, apart from -1 for a failure.
    if (scanBusy(tokens.map, recvPath, changed)) {
        const std::string unused = TokenScan::unusedToken(tokens.map, recvPath, time(nullptr));
        if (unused.empty()) {
            if (changed) tokens.write();
            return -2;
        }
        return reissueUnused(tokens, recvPath, unused, dirId, token);
    }
    std::string found;
    if (scanResumable(tokens.map, recvPath, found, changed)) {
        // This token already stands in the file, so a failed write does not fail the call here,
        // unlike for a new token below.
        if (recordCaller(tokens.map[found])) changed = true;
        if (stampDirectory(tokens.map[found], dirId)) changed = true;
        if (changed) tokens.write();
        ENGINE_PLOG_AS(LOG_DEBUG, "genRecvToken", "UUID (%s) for the path (%s) is founded.",
                       tokenForLog(found).c_str(), path.c_str());
        token = found;
        return 0;
    }

    std::string issued;
    // The new token is checked as well, because refuseToken would reject it in every later lookup
    // if it were not in UUID form.
    if (!Utils::genToken(issued) || !Utils::isUUIDText(issued)) {
        ENGINE_PLOG_AS(LOG_ERR, "genRecvToken", "Failed to gen uuid err: (%s).", strerror(errno));
        if (changed) tokens.write();
        return -1;
    }
    const time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        ENGINE_SET_ERR(kCoreErrClock);
        if (changed) tokens.write();
        return -1;
    }
    char volume[KEST_VOLUME_PATH_SIZE] = {};
    if (VolumePathParseEx(recvPath.c_str(), volume) < 0) {
        ENGINE_PLOG_AS(LOG_ERR, "genRecvToken", "Failed to parse volume path[0x%04X %s:%d]",
                       ENGINE_CORE_ERR);
        if (changed) tokens.write();
        return -1;
    }
    Json::Value entry(Json::objectValue);
    entry["time"] = Json::Int64(now);
    entry["lock"] = "no";
    entry["recv_path"] = recvPath;
    // The temporary directory is later built from this member: volume /volume1 and token T give
    // /volume1/@sharesnap_receiving/T.
    entry["recv_vol_path"] = volume;
    recordCaller(entry);
    stampDirectory(entry, dirId);
    tokens.map[issued] = entry;
    if (!tokens.write()) {
        ENGINE_PLOG_AS(LOG_ERR, "genRecvToken", "Failed to set token attr err: (%s).",
                       strerror(errno));
        return -1;
    }
    token = issued;
    return 0;
}

}  // namespace

int RecvToken::genRecvToken(const std::string &path, std::string &token) {
    if (path.empty()) return -1;
    char real[PATH_MAX];
    // Links are resolved first, so that two names of one directory lead to the same recv_path and
    // the busy test sees them as one.
    if (!isDirectory(path) || realpath(path.c_str(), real) == nullptr) {
        ENGINE_PLOG(LOG_ERR, "Invalid path (%s).", path.c_str());
        return -1;
    }
    // With no directory id the entry gets no stamp, and recvDirStands later accepts it without a
    // comparison.
    return issueToken(path, real, "", token);
}

int RecvToken::genRecvToken(const std::string &path, std::string &token, TransferRefusal &why) {
    why = TransferRefusal();
    const TransferFileRef dir = TransferFile::Resolve(path, TransferAccess::Place, &why);
    if (!dir) {
        ENGINE_PLOG(LOG_ERR, "Refused the receive directory: %s", why.words().c_str());
        return -1;
    }
    // Known by the directory reached, not by the text that named it.
    std::string held;
    // The id and the path both come from the same open descriptor, so they describe one directory
    // even if the name in path is changed meanwhile.
    const std::string dirId = directoryId(dir->dir());
    if (dirId.empty() || !heldPath(dir->dir(), held)) {
        ENGINE_PLOG(LOG_ERR, "Invalid path (%s).", path.c_str());
        return -1;
    }
    return issueToken(path, held, dirId, token);
}

bool RecvToken::recvDirStands(const std::string &token, std::string &why) {
    Json::Value entry;
    // An unknown token also ends here: the lookup succeeds but leaves entry null.
    if (!getRecvTokenAttr(token, entry) || !entry.isObject()) {
        why = "the token's entry cannot be read";
        return false;
    }
    const std::string dirId = stringMember(entry, kDirKey);
    if (dirId.empty()) return true;
    const std::string path = stringMember(entry, "recv_path");
    TransferRefusal refusal;
    const TransferFileRef dir = TransferFile::Resolve(path, TransferAccess::Place, &refusal);
    if (!dir) {
        why = refusal.words();
        return false;
    }
    // With a stamp of "42:257", a directory made anew at the path as inode 300 gives "42:300" and
    // is refused. An id that cannot be read is empty, differs from the stamp and is refused too.
    if (directoryId(dir->dir()) != dirId) {
        why = path + " is not the directory the token was issued for";
        return false;
    }
    return true;
}

// Works only on the map and time it is given, without taking the lock. Locked entries and those
// without a usable caller address are left out.
std::map<std::string, std::vector<RecvToken::ExpectedToken>> RecvToken::expectedCallers(
    const Json::Value &map, time_t now) {
    std::map<std::string, std::vector<ExpectedToken>> callers;
    if (!map.isObject()) return callers;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it->isObject() || isLocked(*it)) continue;
        const room::AddressKey key = room::AddressKey::FromText(stringMember(*it, kCallerKey));
        if (!key.IsSet()) continue;
        // Valid up to and including its lifetime's last second.
        const time_t until = hasBackup(*it)
                                 ? std::numeric_limits<time_t>::max()
                                 : issueTime(*it) + static_cast<time_t>(kTokenLifetime) + 1;
        // until is the first second at which the token no longer counts. Were the lifetime 600, a
        // token issued at 1000 would have until 1601: kept at 1600 and skipped at 1601, in line
        // with isValidToken.
        if (until <= now) continue;
        callers[key.ToString()].push_back({handedAt(*it), until});
    }
    return callers;
}

const char *RecvToken::mapPath() { return kMapPath; }

bool RecvToken::isValidToken(const std::string &token) {
    Json::Value entry;
    if (!getRecvTokenAttr(token, entry)) {
        ENGINE_PLOG(LOG_ERR, "Failed to getRecvTokenAttr, err: %s", strerror(errno));
        return false;
    }
    // An unknown token shows up here as a null entry, since the lookup itself reports success.
    if (!entry.isObject() || entry.empty()) {
        ENGINE_PLOG(LOG_ERR, "token attr of (%s) is empty", tokenForLog(token).c_str());
        return false;
    }
    // Tested before the backup path, so that a resumable token is still refused while it is
    // locked.
    if (isLocked(entry)) {
        ENGINE_PLOG(LOG_ERR, "token: (%s) is locked", tokenForLog(token).c_str());
        return false;
    }
    if (hasBackup(entry)) return true;
    const time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        ENGINE_PLOG(LOG_ERR, "token: failed to get the current time err:(%s)", strerror(errno));
        ENGINE_SET_ERR(kCoreErrClock);
        return false;
    }
    const time_t issued = issueTime(entry);
    // A token exactly kTokenLifetime seconds old still passes. So does one whose issue time lies
    // ahead of the clock, as the difference is then negative.
    if (difftime(now, issued) > kTokenLifetime) {
        ENGINE_PLOG(LOG_ERR, "token: %s exceeds timeout. recvTime: %lu, curTime: %lu",
                    tokenForLog(token).c_str(), (unsigned long)issued, (unsigned long)now);
        return false;
    }
    return true;
}

bool RecvToken::getOrCreateReceiveTmpDir(const std::string &token, std::string &dir) {
    std::string volume;
    if (!getRecvVolPath(token, volume)) {
        ENGINE_PLOG(LOG_ERR, "Faild to get recv vol path");
        return false;
    }
    // dir is filled in even when making the directory then fails. The root comes first because
    // mkdir creates a single level, and a failure there skips the second step.
    dir = EnginePaths::receiveDirOf(volume, token);
    return makeReceiveDir(EnginePaths::receiveRootOf(volume), true) && makeReceiveDir(dir, false);
}

bool RecvToken::removeReceiveTmpDir(const std::string &volume, const std::string &token) {
    if (refuseToken(token, __func__)) return false;
    std::unique_ptr<WLIBSZLIST, void (*)(WLIBSZLIST *)> list(WLIBCSzListAlloc(1024),
                                                             WLIBCSzListFree);
    if (!list) {
        ENGINE_LOG(LOG_ERR, "WLIBCSzListAlloc failed. [0x%04X %s:%d]", ENGINE_CORE_ERR);
        return false;
    }
    const std::string dir = EnginePaths::receiveDirOf(volume, token);
    if (!isDirectory(dir)) return true;
    // The call gets the address of the pointer and can put another list there, so ownership is
    // given up before it and taken back after it, whatever the result.
    WLIBSZLIST *raw = list.release();
    const int found = WLIBCFileEnumDir(dir.c_str(), nullptr, &raw, 0x40);
    list.reset(raw);
    if (found < 0) {
        ENGINE_PLOG(LOG_ERR, "Failed to enum directory in %s [0x%04X %s:%d]", dir.c_str(),
                    ENGINE_CORE_ERR);
        return false;
    }
    for (int i = 0; i < list->nItem; ++i) {
        const std::string path = (dir + "/" + WLIBCSzListGet(list.get(), i)).substr(0, 4095);
        // Only subvolumes are deleted, and one that fails is logged without stopping the rest.
        if (KESTBtrfsIsSubVol(path.c_str()) == 1 &&
            KESTBtrfsDeleteSubvolFaultTolerant(path.c_str()) < 0)
            ENGINE_PLOG(LOG_ERR, "Failed to delete subvolume %s", path.c_str());
    }
    // rmdir removes only an empty directory, so anything left inside keeps it in place. The result
    // is ignored: true from this method does not prove that the directory is gone.
    rmdir(dir.c_str());
    return true;
}

// The volume is read from the token's entry, so call this before removeRecvTokenAttr; afterwards
// the directory can no longer be found from the token alone.
bool RecvToken::removeReceiveTmpDir(const std::string &token) {
    std::string volume;
    if (!getRecvVolPath(token, volume)) {
        ENGINE_PLOG(LOG_ERR, "Faild to get recv vol path");
        return false;
    }
    if (!removeReceiveTmpDir(volume, token)) {
        ENGINE_PLOG(LOG_ERR, "Failed to remove recv. tmp dir");
        return false;
    }
    return true;
}

bool RecvToken::removeUnusedTokens() {
    TokenMap tokens(true, __func__);
    if (!tokens.open()) return false;
    // Names are collected first, because removing a member while walking the map would upset the
    // iterator. Age plays no part: a token issued a second ago goes too if it is neither locked
    // nor resumable.
    std::vector<std::string> unused;
    for (auto it = tokens.map.begin(); it != tokens.map.end(); ++it)
        if (!isLocked(*it) && !hasBackup(*it)) unused.push_back(it.name());
    if (unused.empty()) return true;
    for (const std::string &token : unused) tokens.map.removeMember(token);
    return tokens.write();
}

bool RecvToken::cleanAllLock() {
    // The loop walks the copy read here, while each setTokenLocked reads and writes the file
    // through a TokenMap of its own. This copy therefore stays unchanged under the iterator, and
    // it must not be written back, as it still holds the old locks.
    TokenMap tokens(false, __func__);
    if (!tokens.open()) return false;
    // Each entry changes in its own locked read-change-write; the read lock
    // held here is converted by the first of them.
    for (auto it = tokens.map.begin(); it != tokens.map.end(); ++it) {
        if (!isLocked(*it)) continue;
        const std::string token = it.name();
        if (!setTokenLocked(token, false)) {
            ENGINE_PLOG(LOG_ERR, "Failed to unlock token:(%s), err:(%s)",
                        tokenForLog(token).c_str(), strerror(errno));
            // Stops at the first failure; tokens unlocked before it stay unlocked, since each was
            // already written.
            return false;
        }
    }
    return true;
}

}  // namespace KestBtrfsReplica
