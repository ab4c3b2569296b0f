/*
 * Stages received snapshots in a directory of their own, then moves them to the destination or
 * deletes them. A successful open must come first, because it sets the paths and the _inPlace flag
 * that the later steps use. After that, place works through the caller's list of names and writes
 * the matching sections from the instance's _heldSections, while discard deletes what the list
 * names.
 */
#include "exportfile/import_hold.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "exportfile/core.h"
#include "exportfile/instance.h"
#include "exportfile/log.h"
#include "kest_volume.h"
#include "kestbtrfsreplica/receive_token.h"
#include "receive/snapshot_placement.h"
#include "state/engine_paths.h"
#include "state/state_dir.h"

#define IMPORT_HOLD_LOG(fmt, ...) SNAP_IE_LOG_AS("snap_import", fmt, ##__VA_ARGS__)

namespace KestBtrfsReplica {

ImportHold::~ImportHold() {
    if (!_dir.empty()) {
        // rmdir fails on a directory that is not empty, so snapshots still inside, as after an
        // in-place import, are left alone.
        rmdir(_dir.c_str());
    }
}

bool ImportHold::open(const std::string &token, const std::string &destination) {
    char volume[KEST_VOLUME_PATH_SIZE] = {};
    if (VolumePathParseEx(destination.c_str(), volume) < 0) {
        IMPORT_HOLD_LOG("Failed to parse volume path[0x%04X %s:%d]", WLIBCErrGet(),
                        WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return false;
    }
    // What an interrupted run of this token left is no use to this one.
    if (!RecvToken::removeReceiveTmpDir(volume, token)) {
        return false;
    }
    const std::string root = EnginePaths::receiveRootOf(volume);
    const std::string dir = EnginePaths::receiveDirOf(volume, token);
    // The root comes first because mkdir creates one level only. A token directory that already
    // exists is accepted.
    if (!makePrivateDirectory(root) || (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)) {
        IMPORT_HOLD_LOG("Faild to mkdir %s, err:(%s).", dir.c_str(), strerror(errno));
        return false;
    }
    // The members are set only after the steps that can fail, so a first open that returns false
    // leaves _dir empty and the destructor removes nothing.
    _token = token;
    _volume = volume;
    _dir = dir;
    _destination = destination;
    struct stat held, wanted;
    // Device and inode are compared because two different path strings can lead to the same
    // directory. If either stat fails, the flag is false and place moves the snapshots.
    _inPlace = stat(dir.c_str(), &held) == 0 && stat(destination.c_str(), &wanted) == 0 &&
               held.st_dev == wanted.st_dev && held.st_ino == wanted.st_ino;
    // Hidden copies of interrupted placements must not be found as parents.
    removeIncomingLeftovers(destination);
    return true;
}

void ImportHold::remove(const std::string &name) {
    const std::string path = _dir + "/" + name;
    // A name that is no subvolume is skipped silently, and a failed deletion is logged but not
    // reported to the caller.
    if (KESTBtrfsIsSubVol(path.c_str()) == 1 &&
        KESTBtrfsDeleteSubvolFaultTolerant(path.c_str()) < 0) {
        IMPORT_HOLD_LOG("KESTBtrfsDeleteSubvolFaultTolerant[%s] failed [0x%04X %s:%d]",
                        path.c_str(), WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
    }
}

void ImportHold::discard(std::deque<std::string> &names) {
    for (const std::string &name : names) {
        remove(name);
    }
    names.clear();
}

int ImportHold::place(SnapImportExportInstance &instance, std::deque<std::string> &names) {
    std::deque<std::string> placed;
    int result = 0;
    for (const std::string &name : names) {
        // Once result is nonzero it stays so, and no later name is placed. If b fails among a, b
        // and c, then a stays placed, b and c are deleted, names ends as just a, and b's result is
        // returned.
        if (result == 0 && !_inPlace) {
            result = placeReceivedSnapshot(_dir + "/" + name, _destination, name);
        }
        if (result != 0) {
            remove(name);
            continue;
        }
        placed.push_back(name);
        for (HeldSection &held : instance._heldSections) {
            // Null pairs mark a section already handled, so a name that occurs twice does not
            // write it again.
            if (held.section != name || !held.pairs) {
                continue;
            }
            // The snapshot is already in place here, so a failed write is only logged: result
            // stays 0 and the pairs are still released below.
            if (WLIBCFileAddSection(instance.MetaAccessPath(held.filePath).c_str(),
                                    held.section.c_str(), held.pairs.get(), 0) <= 0) {
                IMPORT_HOLD_LOG("Failed to add section [%s] in meta [%s][0x%04X %s:%d]",
                                held.section.c_str(), held.filePath.c_str(), WLIBCErrGet(),
                                WLIBCErrorGetFile(), WLIBCErrorGetLine());
            }
            held.pairs.reset();
        }
    }
    names = std::move(placed);
    return result;
}

}  // namespace KestBtrfsReplica
