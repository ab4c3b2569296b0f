// What the checksum program says of one file, shared by the list's checker
// and its entry writer.
#pragma once

#include <sys/stat.h>

namespace kestcore {

struct ChecksumWords {
    char crc[32];
    char size[32];
};

// The first two words of the checksum program's first line for path: fixed
// "0 0" for fifos and devices and "0 LENGTH" for links, whose targets are not
// read. Answers 0, WLIBC_ERR_SYSCALL when the program cannot run, fails or
// prints no such line.
int checksumWords(const char *path, const struct stat &st, ChecksumWords *words);

// The checksum program's words for the open file fd (read through the
// descriptor, whatever name the file has now).
int checksumWordsOfFd(int fd, ChecksumWords *words);

// The spot sum of the open regular file fd of size bytes: *pos as
// KESTFileSpotSum takes and gives it. 0 or the failure code.
int spotSumOfRegularFile(int fd, long size, long *pos, long *sum);

// Whether two statuses of a file are of the same file, unchanged in between:
// a write changes its times or size, a swap its device or inode.
bool sameFileUnchanged(const struct stat &before, const struct stat &after);

// Splits line in place at blanks and tabs (a line feed ends it) into at most
// max fields; answers their count.
int splitChecksumFields(char *line, char **fields, int max);

}  // namespace kestcore
