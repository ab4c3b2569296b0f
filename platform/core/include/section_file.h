// Sectioned key=value files: "[name]" lines, each followed by the key=value
// lines of that section.
#pragma once

#include <kestcore/kestcore.h>

// Fills the table with the pairs of one section. The number of pairs, or -1
// when the file cannot be read or holds more than 16 MiB, which no section
// file does (0x0900), or has no such section (0x2000).
int WLIBCFileGetSection(const char *path, const char *section, WLIBSZHASH **hash);

// Writes the table as the section of that name, in place of an existing one
// or appended. The file is read, and its owner and mode taken, through one
// descriptor opened without following a link (a link, a directory, a pipe,
// a device or a file of more than 16 MiB at the name is refused, 0x0900),
// and replaced through a part file in the same directory only while its
// name still names the file read (else 0x2800, nothing replaced); a
// missing file is made root's, readable by all (0644). 1 on success, -1 on failure, its
// cause logged in words. Text that the file's line format cannot hold (line
// breaks anywhere, a key that would read as a comment, a section or another
// key) is refused (0x0D00), so that no caller can add lines or sections that
// it did not mean to.
int WLIBCFileAddSection(const char *path, const char *section, WLIBSZHASH *hash, int flags);

// Removes the section of that name, replacing the file as
// WLIBCFileAddSection does; 0 when there was none, -1 on failure (also for
// a missing file and anything at the name but a regular file).
int WLIBCFileRemoveSection(const char *path, const char *section);

// The number of pairs in a table; -1 for none.
int WLIBCSzHashPairNum(const WLIBSZHASH *hash);

// Empties a table in place.
void WLIBCHashRemoveAll(WLIBSZHASH *hash);
