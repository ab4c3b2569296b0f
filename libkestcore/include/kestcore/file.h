// key=value settings files, section names, line tests and directory listing.
// Writers replace a file through a "%s.XXXXXX" copy and a rename, keeping the
// file's owner and mode.
#pragma once

#include "kestcore/hash.h"
#include "kestcore/list.h"

#ifdef __cplusplus
extern "C" {
#endif

// WLIBCFileGetKeyValue flag: answer with the last occurrence of the key.
#define WLIBC_FILE_KEY_LAST 0x1
// WLIBCFileLineMatch / WLIBCFileEnumDir pattern flags.
#define WLIBC_MATCH_PREFIX 0x2
#define WLIBC_MATCH_SUFFIX 0x4
#define WLIBC_MATCH_CASE_INSENSITIVE 0x400
// WLIBCFileEnumDir type flags (neither: both).
#define WLIBC_ENUM_DIR 0x40
#define WLIBC_ENUM_FILE 0x80

int WLIBCFileExist(const char *path);
int WLIBCFileTouch(const char *path);
int WLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags);
int WLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected, int def);
int WLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format);
int WLIBCFileGetKeys(const char *path, const WLIBSZLIST *wanted, PWLIBSZHASH *pMap,
                     const char *seps);
int WLIBCFileGetPair(const char *path, PWLIBSZHASH *pMap);
int WLIBCFileSetKeys(const char *path, PWLIBSZHASH set, PWLIBSZHASH remove, const char *format);
int WLIBCFileReadLines(const char *path, PWLIBSZLIST *pList);
int WLIBCFileEnumSection(const char *path, PWLIBSZLIST *pList);
int WLIBCFileEnumDir(const char *dir, const char *pattern, PWLIBSZLIST *pList, int flags);
int WLIBCFileLineKeyMatch(char *line, const char *key);
int WLIBCFileLineMatch(const char *text, const char *pattern, int flags);

// Marker files under world-writable directories steer what root does: one
// counts only as a file of root's own with one link (kestcore/root_own.h).
int WLIBCFileRootMarkerExist(const char *path);
// Makes such a marker: 0 when a valid one is there or it was made (anything
// else at the name giving way, nothing truncated), -1 otherwise.
int WLIBCFileRootMarkerCreate(const char *path);

#ifdef __cplusplus
}
#endif
