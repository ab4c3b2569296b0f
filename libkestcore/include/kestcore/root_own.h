// Fixed names in world-writable directories (such as "/tmp") that root uses.
// Anyone may make such a name first, so each is root's own before root uses
// it: a directory that root owns and no one else can write into, never a link.
#pragma once

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when path (not followed when it is a link) is a directory owned by root
// that neither its group nor others can write into; 0 otherwise. A name that
// stands but is not such a directory is logged with the cause.
int WLIBCRootDirIsOwn(const char *path);

// Makes path a directory of root's own: made with mode when missing (its
// parents as plain directories of mode 0755); anything else at the name (a
// link, a file, another's directory with all it holds) is removed first and
// the cause logged. 0, or -1 with the cause logged and the error record set.
int WLIBCRootDirEnsure(const char *path, mode_t mode);

// Removes whatever stands at path without following a link: a directory
// with everything below it, but never a file system mounted there. 0 when
// nothing stands at path any more, -1 with the error record set.
int WLIBCRootNameClear(const char *path);

#ifdef __cplusplus
}
#endif
