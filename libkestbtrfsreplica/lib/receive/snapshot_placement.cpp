#include "receive/snapshot_placement.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "kest_btrfs.h"
#include "receive/snap_receive_internal.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {

using namespace Receive;

namespace {

constexpr char kIncomingEnd[] = ".incoming";
constexpr size_t kNameMax = 255;
constexpr size_t kShortenedTo = 200;

bool isSubvol(const std::string &path) { return KESTBtrfsIsSubVol(path.c_str()) == 1; }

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

// A hidden leftover at path is deleted; anything else standing there stops
// the placement.
bool clearIncoming(const std::string &path) {
    if (access(path.c_str(), F_OK) != 0) return true;
    if (isSubvol(path) && deleteSubvol(path)) return true;
    ENGINE_PLOG(LOG_ERR, "Failed to remove (%s) of an earlier placement", forLog(path).c_str());
    return false;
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
        if (isIncomingName(e->d_name) && isSubvol(path)) {
            ENGINE_PLOG(LOG_INFO, "Removing (%s) of an interrupted placement", path.c_str());
            if (!deleteSubvol(path))
                ENGINE_PLOG(LOG_ERR, "Failed to delete subvol (%s)", path.c_str());
        }
    }
}

int placeReceivedSnapshot(const std::string &recvPathText, const std::string &destDir,
                          const std::string &name) {
    const char *recv = recvPathText.c_str();
    const std::string dest = destDir + "/" + name;
    const std::string incoming = destDir + "/" + incomingNameOf(name);
    const bool replacing = access(dest.c_str(), F_OK) == 0;
    if (replacing && !isSubvol(dest)) {
        ENGINE_PLOG(LOG_ERR, "snap %s exists ", forLog(dest).c_str());
        return 9;
    }
    if (!clearIncoming(incoming)) return 1;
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
        clearIncoming(incoming);
        return 1;
    }
    // Within one directory: the final name goes from the old snapshot (or
    // nothing) to the new one in one step.
    const unsigned how = replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, dest.c_str(), how) != 0) {
        ENGINE_PLOG(LOG_ERR, "Failed to rename from (%s) to (%s)", forLog(incoming).c_str(),
                    forLog(dest).c_str());
        clearIncoming(incoming);
        return 1;
    }
    // After a swap the hidden name holds the replaced snapshot.
    if (replacing && !deleteSubvol(incoming))
        ENGINE_PLOG(LOG_ERR, "Failed to remove replaced snapshot (%s)", forLog(incoming).c_str());
    return 0;
}

}  // namespace KestBtrfsReplica
