// Reading a "checksum.kest" list: one reader that every check asking what a
// list names goes through, so that all of them see the same entries.
#pragma once

#include <stdio.h>

#include <functional>
#include <string>

namespace kestcore {

// One entry line: CRC SIZE NAME POSITION SUM.
struct ChecksumEntry {
    std::string crc;   // the checksum program's first word, compared as text
    std::string size;  // its second word, compared as text too
    std::string name;  // relative to the listed directory, never leaving it
    long sizeValue = 0;
    long position = 0;  // the file size plus the spot
    long spot = 0;      // the sum of the bytes at the spot
    // The entry as a list line (with its line feed), under another name when
    // one is given.
    std::string line(const std::string &otherName = "") const;
};

// Reads a directory's list one line at a time. Fields are separated by
// blanks and tabs and a line feed ends a line; any other control character
// makes the line malformed. The trailer ends the list: lines after it are
// not part of it.
class ChecksumListReader {
public:
    explicit ChecksumListReader(const std::string &dir);
    ~ChecksumListReader();
    ChecksumListReader(const ChecksumListReader &) = delete;
    ChecksumListReader &operator=(const ChecksumListReader &) = delete;

    // The next entry; false at the end of the list or when reading failed.
    bool next(ChecksumEntry *entry);
    // 0, or the failure code that ended the reading (WLIBC_ERR_OPEN for a
    // list that cannot be opened, WLIBC_ERR_CHECKSUM_MISMATCH for a
    // malformed line).
    int error() const { return error_; }
    // After the end: whether the list ended with its trailer, and its totals.
    bool hasTrailer() const { return hasTrailer_; }
    long long trailerSizes() const { return trailer_[0]; }
    long long trailerPositions() const { return trailer_[1]; }
    long long trailerSums() const { return trailer_[2]; }

private:
    bool fail(int code);
    FILE *in_ = nullptr;
    char *buf_ = nullptr;
    size_t cap_ = 0;
    int error_ = 0;
    bool ended_ = false;
    bool hasTrailer_ = false;
    long long trailer_[3] = {0, 0, 0};
};

// Checks a directory against its list: checkEntry decides each entry in
// turn (0, or the failure code that ends the walk); the totals of the
// entries must match the trailer when there is one, and at least one entry
// must be listed. 0, or the code of the first failure.
int walkChecksumList(const std::string &dir,
                     const std::function<int(const ChecksumEntry &)> &checkEntry);

// Checks the open regular file fd against entry: the checksum program's
// words for it and the sum at the entry's spot. 0, or the failure code
// (WLIBC_ERR_CHECKSUM_MISMATCH when it differs or is not a regular file).
int checkChecksumEntryFd(int fd, const ChecksumEntry &entry);

}  // namespace kestcore
