// What shares and volumes have alike: a directory of read-only snapshot
// subvolumes of one source subvolume, with per-owner lock counts, metadata
// sections, a count and a limit kept in the holder's state directory. The
// share calls (KESTShareSnap*) and the volume calls (KESTVolumeSnap*) are thin
// wrappers over these.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kest_share.h"
#include "kestcore/hash.h"

namespace KestStorage {

struct SnapHolder {
    std::string stateDir;  // "/var/lib/kestshare/<share>" or ".../@volume/<volumeN>"
    std::string snapDir;   // "/volumeN/@sharesnap/<share>" or "/volumeN/@volumesnap"
    std::string source;    // the subvolume whose snapshots these are
    std::string volume;    // "/volumeN"
};

// Fill holder; false with 0x0D00 recorded for a bad share record, or a volume
// name that is no mounted "volumeN".
bool shareHolder(const KESTSHARE *share, SnapHolder &holder);
bool volumeHolder(const char *volume, SnapHolder &holder);

extern const char kShareSnapDirName[];   // "@sharesnap"
extern const char kVolumeSnapDirName[];  // "@volumesnap"
constexpr int kDefaultSnapLimit = 1024;

// The snapshot directory into buf (created when create is 1): 0 or -1.
int snapDirPath(const SnapHolder &holder, char *buf, size_t size, int create);
// 1 when snap is a snapshot subvolume of the holder (its path into buf when
// given), 0 when not, -1 on failure (0x0D00 for a bad name).
int snapPath(const SnapHolder &holder, const char *snap, char *buf, size_t size);
// 0 when the source can hold snapshots; -1 with 0xD900 when its volume is not
// btrfs, 0x0600 when the source is no subvolume.
int checkSupport(const SnapHolder &holder);

// Adds delta to owner's lock count on snap (never below 0); delta 0 removes
// every lock owner holds on snap. 0 or -1.
int changeLock(const SnapHolder &holder, const char *snap, const char *owner, int delta);
int lockCount(const SnapHolder &holder, const char *snap, const char *owner);
// 1 when any owner holds a lock on snap, 0 when none does, -1 on failure.
int anyLock(const SnapHolder &holder, const char *snap);

int metaAdd(const SnapHolder &holder, const char *snap, const WLIBSZHASH *hash);
int metaGet(const SnapHolder &holder, const char *snap, PWLIBSZHASH *hash);
int setMetaValue(const SnapHolder &holder, const char *snap, const char *key, const char *value);

// Names of the snapshots, sorted by byte order; a missing directory has none.
bool listNames(const SnapHolder &holder, std::vector<std::string> &names);
// The stored section with the computed "ruuid", "snap_size" (unless stored)
// and "hide" (default "false"). 0, or -1 (0x2000 no such snapshot).
int attributes(const SnapHolder &holder, const char *snap, std::map<std::string, std::string> &out);
int attributesInto(const SnapHolder &holder, const char *snap, PWLIBSZHASH *hash);
// Adds the default attributes that hash lacks.
int defaultAttributes(PWLIBSZHASH *hash);

// -1 with 0x1600 when the holder has as many snapshots as its limit, else 0.
int reachMax(const SnapHolder &holder);
int updateCount(const SnapHolder &holder, int delta);
int setLimit(const SnapHolder &holder, int limit);

// Takes a read-only snapshot of the source named name (a time name
// "GMT+00-YYYY.MM.DD-hh.mm.ss" when null) and writes its name into taken
// (size bytes) when given. 0 or -1.
int takeSnapshot(const SnapHolder &holder, const char *name, char *taken, size_t size);
// Marks snap hidden or shown in listings ("hide" attribute). 0 or -1.
int hideSnapshot(const SnapHolder &holder, const char *snap, int hide);
// Deletes snap with its lock counts and metadata; -1 with 0x0400 while any
// owner holds a lock on it (the owners that hold one, as read under the same
// lock, into *owners when given).
int deleteSnapshot(const SnapHolder &holder, const char *snap,
                   std::vector<std::string> *owners = nullptr);
// Deletes every snapshot and the directory; nothing when any is locked.
int deleteAllSnapshots(const SnapHolder &holder);

}  // namespace KestStorage
