// Volume snapshots of the storage layer, the twin of the share snapshots: a
// volume "volumeN" (no leading slash) is the file system mounted at
// "/volumeN"; its snapshots are read-only snapshots of its top subvolume in
// "/volumeN/@volumesnap". A name other than a mounted "volumeN", or a
// snapshot name that is not one path component, is refused with 0x0D00.
// Negative results are failures with the core error record set.
#pragma once

#include <cstddef>

#include "kestcore/hash.h"
#include "kestcore/list.h"

// Appends to *list the names of the volume's snapshots in name order: 0 or -1.
int KESTVolumeSnapList(const char *volume, PWLIBSZLIST *list);
// One attribute of a snapshot (as KESTVolumeSnapAttrList gives it) into buf.
int KESTVolumeSnapAttrGet(const char *volume, const char *snap, const char *key, char *buf,
                          size_t size);
int KESTVolumeSnapAttrList(const char *volume, const char *snap, PWLIBSZHASH *hash);
// 1 found (path into buf), 0 not, -1 failure.
int KESTVolumeSnapGetSnapPath(const char *volume, const char *snap, char *buf, size_t size);
int KESTVolumeSnapGetOrCreateSnapDir(const char *volume, char *buf, size_t size, int create);
int KESTVolumeSnapSysLockIncrement(const char *volume, const char *snap, const char *owner);
int KESTVolumeSnapSysLockDecrement(const char *volume, const char *snap, const char *owner);
int KESTVolumeSnapSysLockRemove(const char *volume, const char *snap, const char *owner);
int KESTVolumeSnapSysLockCount(const char *volume, const char *snap, const char *owner);
// 1 when any owner holds a lock on snap, 0 when none does, -1 on failure.
int KESTVolumeSnapSysLockAny(const char *volume, const char *snap);
int KESTVolumeSnapCheckReachMaxSnapshot(const char *volume);
int KESTVolumeSnapLimitSet(const char *volume, int limit);
// 0 when the volume is btrfs; -1 with 0xD900 when not.
int KESTVolumeSnapCheckSupport(const char *volume, int flags);
int KESTVolumeSnapDefaultAttr(PWLIBSZHASH *hash);
int KESTVolumeSnapMetaSectionAdd(const char *volume, const char *snap, const WLIBSZHASH *hash);
int KESTVolumeSnapMetaSectionGet(const char *volume, const char *snap, PWLIBSZHASH *hash);
int KESTVolumeSnapCreate(const char *volume, const char *name, char *taken, size_t size);
int KESTVolumeSnapDelete(const char *volume, const char *snap);
int KESTVolumeSnapHide(const char *volume, const char *snap, int hide);

// The device kind of a volume: "internal" (default), "sd", "usb" or "esata".
// It is the layer's own record until the unit's volume table carries it.
int KESTVolumeDeviceKindSet(const char *volume, const char *kind);
int KESTVolumeDeviceKindGet(const char *volume, char *buf, size_t size);
