// Shares of the storage layer. A share is "/volumeN/<name>" of a mounted
// volume: a btrfs subvolume on a btrfs volume, a plain directory on another
// file system. Its snapshots are read-only subvolumes in
// "/volumeN/@sharesnap/<name>". What the layer keeps about a share (settings,
// read-only registrations, snapshot locks and metadata, key files) lives in
// "/var/lib/kestshare/<name>", root only.
//
// Every call answers a negative value on failure with the core library's
// error record set, unless said otherwise. Names are checked before any path
// is built: a share name must be one path component that begins with neither
// "." nor "@" and is shorter than 256 bytes, a snapshot name one component;
// anything else is refused with 0x0D00. Other codes: 0x1400 no such share,
// 0x1500 the share exists, 0x0400 busy (another process holds the state, or a
// lock count protects a snapshot), 0xD900 not btrfs.
#pragma once

#include <cstddef>

#include "kest_volume.h"
#include "kestcore/hash.h"
#include "kestcore/list.h"

// Status flags of a share record.
#define KEST_SHARE_STATUS_ENCRYPTION 0x2

typedef struct _tag_KESTSHARE_ {
    char szName[256];
    char szVolume[KEST_VOLUME_PATH_SIZE];  // such as "/volume1"
    char szPath[4096];                     // "/volumeN/<name>"
    // Settings, the keys of a share configuration.
    char szComment[1024];
    char szSmbDeny[1024];
    char szSmbRo[1024];
    char szSmbRw[1024];
    int ftpPrivilege;
    unsigned int status;  // KEST_SHARE_STATUS_* and others, kept as given
    unsigned long long quota;
    int cow;          // copy-on-write of the share's data (1 unless made without)
    int compression;  // compression of the share's data
} KESTSHARE, *PKESTSHARE;

// Opens the existing share of that name into *share (release it with
// KESTShareFree): 0, or -1 (0x0D00, 0x1400).
int KESTShareGet(const char *name, PKESTSHARE *share);
void KESTShareFree(PKESTSHARE share);
// The names of the shares of every mounted volume, sorted, into *names
// (release it with WLIBCSzListFree): 0, or -1.
int KESTShareEnum(PWLIBSZLIST *names);
// A record of a share not made yet, with default settings, for path, which
// must be "<mounted /volumeN>/<name>", the name without a control character:
// 0 or -1.
int KESTShareDefaultGet(const char *name, const char *path, PKESTSHARE *share);
// The volume of the share ("/volumeN") into buf: 0 or -1.
int KESTShareVolPathGet(const KESTSHARE *share, char *buf, size_t size);

// Creation arguments.
typedef struct _tag_KESTSHAREARGS_ {
    int nodatacow;    // files of the share without copy-on-write
    int compression;  // compressed data
} KESTSHAREARGS, *PKESTSHAREARGS;
PKESTSHAREARGS KESTShareArgsAlloc(void);
void KESTShareArgsFree(PKESTSHAREARGS args);
int KESTShareArgsSetNodatacow(PKESTSHAREARGS args, int on);
int KESTShareArgsSetCompression(PKESTSHAREARGS args, int on);

// Creates the share of a record from KESTShareDefaultGet (args may be null):
// a subvolume on btrfs, a directory elsewhere, with the record's settings
// stored. 0, or -1 (0x1500 when the path exists).
int KESTShareCreate(PKESTSHARE share, const KESTSHAREARGS *args);
// Stores the record's settings: 0 or -1.
int KESTShareUpdate(const KESTSHARE *share);

// Deletes the shares of the first count names of names: each share with its
// snapshots, snapshot directory and state. A share whose snapshots any owner
// holds a lock on is left whole (0x0400). result (may be null) gets one item
// per name with its core error (0 when deleted). 0 when every share was
// deleted, else -1 with the first failure's code.
struct _tag_WLIBCMRESULT_;
int KESTShareDelete(const WLIBSZLIST *names, int count, struct _tag_WLIBCMRESULT_ *result);
// Renames a share (its path, snapshot directory and state): 0 or -1.
int KESTShareRename(const char *name, const char *newName);

// The device kind of the share's volume: non-zero when it is an SD card, a USB
// device or an eSATA device (0 also when the share cannot be read).
int KESTShareIsSdShare(const char *name);
int BlShareIIsUsbSection(const char *name);
int BlShareIIsSATASection(const char *name);

// Settings of a share as a string hash and back. Presence bits of mask and of
// KESTSHAREINFO.mask: 0x01 comment, 0x02 SMB lists, 0x08 FTP privilege,
// 0x10 status, 0x20 quota, 0x40 copy-on-write, 0x80 compression.
typedef struct _tag_KESTSHAREINFO_ {
    unsigned int mask;
    char szComment[1024];
    char szSmbDeny[1024];
    char szSmbRo[1024];
    char szSmbRw[1024];
    int ftpPrivilege;
    unsigned int status;
    unsigned long long quota;
    int cow;
    int compression;
} KESTSHAREINFO, *PKESTSHAREINFO;
int KESTShareSnapShareInfoGetFromShare(const KESTSHARE *share, PWLIBSZHASH *hash,
                                       unsigned int mask);
// *info is allocated (release with KESTShareInfoFree): 0 or -1.
int KESTShareSnapShareInfoGetByHash(const WLIBSZHASH *hash, PKESTSHAREINFO *info);
void KESTShareInfoFree(PKESTSHAREINFO info);
// Stores the share's quota: 0 or -1.
int KESTQuotaShareQuotaSet(PKESTSHARE share, unsigned long long quota);

// Read-only registrations. While any owner holds one, the share's subvolume
// is read-only. 0x0400 while another process works on the share's
// registrations (the caller may try again).
// 1 when owner holds a registration, 0 when not, -1 on failure.
int KESTShareAttrReadOnlyIsRegBy(const char *name, const char *owner);
// 1 when a registration is allowed (no owner holds one), 0 when not with a
// reason in *reason (malloc'ed, the caller frees it; reason may be null),
// -1 on failure.
int KESTShareAttrReadOnlyCanReg(const char *name, int flags, char **reason);
int KESTShareAttrReadOnlyReg(const char *name, const char *owner, const char *messageKey);
int KESTShareAttrReadOnlyUnreg(const char *name, const char *owner);

// Encryption. The flag is the record's status bit KEST_SHARE_STATUS_ENCRYPTION;
// "encrypted" is the locked state of an encrypted share. Key files are 0600,
// root only; their content is never logged.
int KESTShareEncryptionGet(const char *name, int *encryption);
int KESTShareEncryptedGet(const char *name, int *encrypted);
// The path of the share's key file.
int KESTShareEncKeyFileGet(const char *name, char *buf, size_t size);
// The share's key salt (made once, kept in its state).
int KESTShareEncKeySaltGet(const char *name, char *buf, size_t size);
// The content of the share's key file.
int KESTShareEncDefaultKeyFileRead(const char *name, char *buf, size_t size);
// Writes a key file: path must be the key file path of a share.
int KESTShareEncKeyFileWrite(const char *path, const char *salt, const char *content);
// Sets or clears the share's encryption with that key content (null when
// clearing): 0 or -1.
int KESTShareEncryptionSet(const char *name, int encryption, const char *content);

// Raise and lower the count of system locks that owner holds on the share's
// snapshot snap; a count never goes below 0. Remove drops every lock owner
// holds on snap. 0, or -1.
int KESTShareSnapSysLockIncrement(const KESTSHARE *share, const char *snap, const char *owner);
int KESTShareSnapSysLockDecrement(const KESTSHARE *share, const char *snap, const char *owner);
int KESTShareSnapSysLockRemove(const KESTSHARE *share, const char *snap, const char *owner);
// The number of locks owner holds on snap; -1 on failure.
int KESTShareSnapSysLockCount(const KESTSHARE *share, const char *snap, const char *owner);
// 1 when any owner holds a lock on snap, 0 when none does, -1 on failure.
int KESTShareSnapSysLockAny(const KESTSHARE *share, const char *snap);

// Adds to *hash the default attributes of a share snapshot that it lacks
// ("desc" "", "lock" "false"). 0, or -1.
int KESTShareSnapDefaultAttr(PWLIBSZHASH *hash);
// Stores hash as the metadata section of the share's snapshot snap,
// replacing an earlier one. Keys and values are kept as data. 0, or -1.
int KESTShareSnapMetaSectionAdd(const KESTSHARE *share, const char *snap, const WLIBSZHASH *hash);
// Reads the metadata section of snap into *hash; 0, or -1 (0x2000 none).
int KESTShareSnapMetaSectionGet(const KESTSHARE *share, const char *snap, PWLIBSZHASH *hash);

// The name of the share that holds path (an existing path, or one whose
// directory exists) into name (size bytes): 0, or -1 (0x0D00 a bad argument
// or a name that does not fit, 0x1400 the path lies in no share).
int KESTShareNamePathGet(const char *path, char *name, size_t size);
