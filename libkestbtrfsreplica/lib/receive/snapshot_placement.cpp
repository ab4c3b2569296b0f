#include "receive/snapshot_placement.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "kest_btrfs.h"
#include "kestbtrfsreplica/receive_area.h"
#include "receive/snap_receive_internal.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {

using namespace Receive;

namespace {

constexpr char kIncomingEnd[] = ".incoming";
constexpr size_t kNameMax = 255;
constexpr size_t kShortenedTo = 200;

bool deleteSubvol(const std::string &path) {
    return KESTBtrfsDeleteSubvolFaultTolerant(path.c_str()) == 0;
}

uint64_t fnv1a(const std::string &text) {
    uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
    return h;
}

bool endsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The object at path, as lstat knows it; false when nothing is there.
bool identify(const std::string &path, struct stat &id) { return lstat(path.c_str(), &id) == 0; }

bool sameObject(const std::string &path, const struct stat &id) {
    struct stat now;
    return identify(path, now) && now.st_dev == id.st_dev && now.st_ino == id.st_ino &&
           (now.st_mode & S_IFMT) == (id.st_mode & S_IFMT);
}

// Makes the hidden name free: a leftover of an earlier placement is deleted;
// anything else there stays, and the placement gives way (9). 0, 9 or 1.
int clearIncoming(const std::string &destDir, const std::string &hidden) {
    const std::string path = destDir + "/" + hidden;
    struct stat st;
    if (!identify(path, st)) return 0;
    if (!ReceiveArea::isLeftover(destDir, hidden)) {
        ENGINE_PLOG(LOG_ERR, "Refused to place a snapshot: (%s) is not a leftover of a placement",
                    forLog(path).c_str());
        return 9;
    }
    if (deleteSubvol(path)) return 0;
    ENGINE_PLOG(LOG_ERR, "Failed to remove (%s) of an earlier placement", forLog(path).c_str());
    return 1;
}

}  // namespace

std::string incomingNameOf(const std::string &name) {
    std::string hidden = "." + name + kIncomingEnd;
    if (hidden.size() <= kNameMax) return hidden;
    char hash[24];
    std::snprintf(hash, sizeof(hash), "~%016" PRIx64, fnv1a(name));
    return "." + name.substr(0, kShortenedTo) + hash + kIncomingEnd;
}

bool isIncomingName(const std::string &entry) {
    return entry.size() > 1 + sizeof(kIncomingEnd) - 1 && entry[0] == '.' &&
           endsWith(entry, kIncomingEnd);
}

void removeIncomingLeftovers(const std::string &destDir) {
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(destDir.c_str()), closedir);
    if (!dir) return;
    while (struct dirent *e = readdir(dir.get())) {
        const std::string path = destDir + "/" + e->d_name;
        if (!isIncomingName(e->d_name) || !ReceiveArea::isLeftover(destDir, e->d_name)) continue;
        ENGINE_PLOG(LOG_INFO, "Removing (%s) of an interrupted placement", path.c_str());
        if (!deleteSubvol(path)) ENGINE_PLOG(LOG_ERR, "Failed to delete subvol (%s)", path.c_str());
    }
}

int mayPlaceAt(const std::string &destDir, const std::string &name) {
    const ReceiveArea::Standing standing = ReceiveArea::standingOf(destDir, name);
    if (standing == ReceiveArea::Standing::Free || standing == ReceiveArea::Standing::Received)
        return 0;
    ENGINE_PLOG(LOG_ERR, "Refused to receive (%s/%s): %s stands at its name and is kept",
                forLog(destDir).c_str(), name.c_str(), ReceiveArea::describe(standing));
    return 9;
}

int placeReceivedSnapshot(const std::string &recvPathText, const std::string &destDir,
                          const std::string &name) {
    const char *recv = recvPathText.c_str();
    const std::string dest = destDir + "/" + name;
    const std::string hidden = incomingNameOf(name);
    const std::string incoming = destDir + "/" + hidden;
    // The received snapshot the new one replaces, taken before it is
    // checked: whatever stands there at the swap must be this one.
    struct stat replaced;
    const bool replacing = identify(dest, replaced);
    int rc = mayPlaceAt(destDir, name);
    if (rc == 0) rc = clearIncoming(destDir, hidden);
    if (rc != 0) return rc;
    // Linux moves a directory to another parent only when it may write it
    // (its ".." changes): the snapshot is writable for this one move, under
    // the hidden name.
    if (KESTBtrfsSubvolSetReadOnly(recv, 0) != 0 ||
        renameat2(AT_FDCWD, recv, AT_FDCWD, incoming.c_str(), RENAME_NOREPLACE) != 0) {
        ENGINE_PLOG(LOG_ERR, "Failed to rename from (%s) to (%s)", forLog(recv).c_str(),
                    forLog(incoming).c_str());
        KESTBtrfsSubvolSetReadOnly(recv, 1);
        return 1;
    }
    if (KESTBtrfsSubvolSetReadOnly(incoming.c_str(), 1) != 0) {
        ENGINE_PLOG(LOG_ERR, "Failed to make (%s) read-only", forLog(incoming).c_str());
        deleteSubvol(incoming);
        return 1;
    }
    // Within one directory: the final name goes from the old snapshot (or
    // nothing) to the new one in one step.
    const unsigned how = replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, dest.c_str(), how) != 0) {
        const int err = errno;
        ENGINE_PLOG(LOG_ERR, "Failed to rename from (%s) to (%s)", forLog(incoming).c_str(),
                    forLog(dest).c_str());
        deleteSubvol(incoming);
        // Something took the free name meanwhile, or the replaced one went.
        return err == EEXIST || err == ENOENT ? 9 : 1;
    }
    if (!replacing) return 0;
    // What the swap took out must be what was checked, and no lock may have
    // come to hold the name since; else it goes back untouched.
    if (!sameObject(incoming, replaced) || mayPlaceAt(destDir, name) != 0) {
        ENGINE_PLOG(LOG_ERR, "(%s) changed while a snapshot was placed: it stays",
                    forLog(dest).c_str());
        if (renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, dest.c_str(), RENAME_EXCHANGE) == 0)
            deleteSubvol(incoming);
        return 9;
    }
    // After the swap the hidden name holds the replaced snapshot.
    if (!deleteSubvol(incoming))
        ENGINE_PLOG(LOG_ERR, "Failed to remove replaced snapshot (%s)", forLog(incoming).c_str());
    return 0;
}

}  // namespace KestBtrfsReplica
