// Share snapshot calls of the storage layer.
#pragma once

#include <cstdio>

#include "kestcore/list.h"

// Starts the size estimate of a send of the snapshots in snaps (incremental to
// parent when given, with the clone sources in clones when given) and hands
// back in *stream the estimate's output, lines "About:<bytes>" with a running
// total, the last one being the whole size. The stream is one of the core
// library's pipes: close it with WLIBCPclose. *total is set to 0 (the size
// comes through the stream). 0, or -1 when nothing could be started.
int KESTShareSnapCalculateTotalSize(WLIBSZLIST *snaps, WLIBSZLIST *clones, const char *parent,
                                    unsigned long long *total, FILE **stream);

#include <cstddef>

#include "kest_share.h"
#include "kestcore/hash.h"

// 0 when the share can hold snapshots (its volume is btrfs and it is a
// subvolume); -1 with 0xD900 when the volume is not btrfs, 0x0600 otherwise.
// flags and reserved must be 0.
int KESTShareSnapCheckSupport(const KESTSHARE *share, int flags, int reserved);
// The share's snapshot directory "/volumeN/@sharesnap/<name>" into buf
// (size bytes); created when create is 1, given without creating it when 0.
// 0 or -1.
int KESTShareSnapGetOrCreateSnapDir(const KESTSHARE *share, char *buf, size_t size, int create);
// 1 when snap is a snapshot of the share (its path into buf), 0 when not, -1
// on failure.
int KESTShareSnapGetSnapPath(const KESTSHARE *share, const char *snap, char *buf, size_t size);
// 1 when the lock directory "/run/lock/sharesnap" exists (made when missing),
// else -1.
int KESTShareSnapCreateRunLockShareSnapDir(void);

// Snapshot listing. An enumeration holds selectors and, once listed, the
// names of the snapshots that passed them, in name order. Start with a null
// pointer; every adder may set it; release it with KESTShareSnapEnumFree.
typedef int (*KESTSNAPFILLFN)(const char *snap, const WLIBSZHASH *attrs, unsigned long arg);
typedef struct _tag_KESTSNAPENUM_ *PKESTSNAPENUM;
// fill is called once per listed snapshot with its attributes; an answer
// other than 1 ends the listing with a failure.
int KESTShareSnapSelectorAdd(PKESTSNAPENUM *snapEnum, KESTSNAPFILLFN fill, unsigned long arg);
// "key==value" keeps the snapshots whose attribute key equals value,
// "!key==value" those whose attribute differs (or is absent).
int KESTShareSnapAttrSelector(PKESTSNAPENUM *snapEnum, const char *filter);
// "FROM~TO" keeps the snapshots whose names (times) lie between FROM and TO
// inclusive; either side may be empty.
int KESTShareSnapTimeSelector(PKESTSNAPENUM *snapEnum, const char *range);
// Lists the share's snapshots through the selectors: the number listed, or -1.
int KESTShareSnapList(const KESTSHARE *share, PKESTSNAPENUM *snapEnum);
// The names listed (valid until the enumeration is freed).
const WLIBSZLIST *KESTShareSnapEnumNames(const PKESTSNAPENUM snapEnum);
void KESTShareSnapEnumFree(PKESTSNAPENUM snapEnum);

// The attributes of a snapshot into *hash: its metadata section with the
// computed "ruuid" (received UUID, else its own), "snap_size" (unless stored)
// and "hide" ("false" unless stored). 0, or -1 (0x2000 no such snapshot).
int KESTShareSnapAttrList(const KESTSHARE *share, const char *snap, PWLIBSZHASH *hash);

// -1 (0x1600) when the share has as many snapshots as its limit, else 0.
int KESTShareSnapCheckReachMaxSnapshot(const KESTSHARE *share);
// Adds delta to the share's snapshot count: 0 or -1.
int KESTShareSnapUpdateSnapCount(const KESTSHARE *share, int delta);
// Sets the share's snapshot limit: 0 or -1.
int KESTShareSnapLimitSet(const KESTSHARE *share, int limit);

// Makes the share show the content of its snapshot snap: a writable snapshot
// of snap is swapped in for the share's subvolume in one step and the old one
// deleted; the share stays read-only while any owner holds a read-only
// registration. flags is not used. 0 or -1.
int KESTShareSnapRestoreNoReadOnlyReg(const KESTSHARE *share, const char *snap, int flags);

// Takes a read-only snapshot named name (a time name "GMT+00-..." when null)
// and writes its name into taken (size bytes, may be null). 0 or -1.
int KESTShareSnapCreate(const KESTSHARE *share, const char *name, char *taken, size_t size);
// Deletes a snapshot; -1 with 0x0400 while any owner holds a lock on it.
int KESTShareSnapDelete(const KESTSHARE *share, const char *snap);
// Hides (hide non-zero) or shows a snapshot in listings: 0 or -1.
int KESTShareSnapHide(const KESTSHARE *share, const char *snap, int hide);

// Share-snapshot plug-ins of the operating system: every action is written
// as one line of "/var/lib/kestshare/@log/plugin.log".
typedef struct _tag_KESTPLUGIN_ *PKESTPLUGIN;
int KESTShareSnapshotPluginInit(PKESTPLUGIN *plugins);
int KESTShareSnapshotPluginAction(int action, PKESTPLUGIN plugins, const KESTSHARE *share,
                                  int flags, const WLIBSZLIST *snaps, const char *operation,
                                  int result);
void WLIBPluginExit(PKESTPLUGIN plugins);

// Notifications of the operating system: one JSON line per notification in
// "/var/lib/kestshare/@log/notify.log". 0 or -1.
int KESTSysNotifySendNotifiction(const char *tag, const WLIBSZHASH *hash);
