// Fixed names in world-writable directories (such as "/tmp") that root uses.
// Anyone may make such a name first, so each is root's own before root uses
// it: a directory that root owns and no one else can write into, a file that
// root owns and no one else can write (a marker also with one link), never a
// link. A file root writes is made new and renamed into place unless it is
// root's own already. When no entry can be made for lack of room (a user used
// up the inodes), what stands at the name and is not root's own is removed in
// place first, so that it is never read as root's. Each process that uses a
// name first clears the leftovers of killed runs beside it (".NAME.XXXXXX":
// another user's, or root's older than a minute), logging what stays.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when path (not followed when it is a link) is a directory owned by root
// that neither its group nor others can write into; 0 otherwise. A name that
// stands but is not such a directory is logged with the cause.
int WLIBCRootDirIsOwn(const char *path);

// Makes path a directory of root's own: made with mode when missing (its
// parents as plain directories of mode 0755). Anything else at the name (a
// link, a file, another's directory of any depth) gives way in one step: a
// directory made under a random name beside it is exchanged with it, the
// cause is logged, and what stood there is cleared as far as it goes (what
// stays is logged under root's name for it). 0, or -1 with the cause logged
// and the error record set.
int WLIBCRootDirEnsure(const char *path, mode_t mode);

// Removes whatever stands at path without following a link: a directory
// with everything below it at any depth, but never a file system mounted
// there. 0 when nothing stands at path any more, -1 with the error record set.
int WLIBCRootNameClear(const char *path);

// WLIBCRootFileIsOwn flag: the file is a marker, which counts only with one
// link (a second name of a file of root's would be someone else's marker).
#define WLIBC_ROOT_MARKER 0x1

// 1 when path (not followed when it is a link) is a regular file owned by
// root that neither its group nor others can write; 0 otherwise. A name that
// stands but is not such a file is logged with the cause.
int WLIBCRootFileIsOwn(const char *path, int flags);

// Opens such a file for reading: a descriptor, or -1 (a cause other than
// absence logged, the error record set).
int WLIBCRootFileOpenRead(const char *path);

// Makes path a new file of root's own holding size bytes of data: written
// beside it under a random name, synced and exchanged with whatever stood
// there (a link, another's file, a directory of any depth), which is then
// cleared as far as it goes; a name that was not root's own is logged. 0, or
// -1 with the cause logged and the error record set; data not written whole
// never reaches the name, and what stood there stays.
int WLIBCRootFileReplace(const char *path, const char *data, size_t size, mode_t mode);

// Opens path for writing in place when it is a file of root's own; anything
// else at the name gives way to a new empty file of root's own first. A
// descriptor (O_RDWR), or -1 with the error record set.
int WLIBCRootFileOpenWrite(const char *path, mode_t mode);

// Sets one key as WLIBCFileSetKeyValue does, in a file of root's own: one
// that is not (or is missing) gives way to a new file holding that line
// alone. 1, or -1 with the error record set.
int WLIBCRootFileSetKeyValue(const char *path, const char *key, const char *value,
                             const char *format);

#ifdef __cplusplus
}
#endif
