// Checksum lists ("checksum.kest") of patch and boot directories, the small
// files of a patch directory, and the system device.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The list file in the directory it describes.
#define KEST_CHECKSUM_LIST_NAME "checksum.kest"
// The platform's checksum program, run as "/usr/bin/cksum -o 3 FILE".
#define KEST_CHECKSUM_PROGRAM "/usr/bin/cksum"
// One slot of KESTSystemPatchFileGet's name array.
#define KEST_PATCH_FILE_NAME_SLOT 64

// Spot sum of four bytes of path. *pos: a negative number asks for a random
// spot, else it is a position field (file size plus spot); on success it
// holds the spot used. Answers 0 or a failure code (never recorded).
int KESTFileSpotSum(const char *path, long *pos, long *sum, long *size);
// 0 when dir matches its "checksum.kest", else the code of the first failure.
int KESTChecksumListVerify(const char *dir);
// Fills line with the list entry of dir/name ("CRC SIZE NAME POSITION SUM"
// and a line feed) at a random spot. Answers 0 or a failure code.
int KESTChecksumEntryGet(const char *dir, const char *name, char *line, int size);
// Names of the regular files of dir but the big payload files, one per
// 64-byte slot of names (size bytes in all). 0, -1, -5 or -7.
int KESTSystemPatchFileGet(const char *dir, char (*names)[KEST_PATCH_FILE_NAME_SLOT], int size,
                           int *count);
// "/dev/md0" on units that support RAID, else "/dev/sda1". 0 or -1.
int KESTDiskSysDevicePathGet(char *buf, int size);

#ifdef __cplusplus
}
#endif
