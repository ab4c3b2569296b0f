// A directory checked against its "checksum.kest", strictly: every entry is
// a regular file below the directory, reached without a link, that matches
// its entry. What was checked is what is used afterwards: a listed file is
// opened as the file that was checked, or not at all.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "kestcore/checksum_list.h"
#include "updater_files.h"

namespace updt {

// One listed file as it was checked: its entry and the file's identity.
struct CheckedFile {
    kestcore::ChecksumEntry entry;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {0, 0};
    struct timespec ctime = {0, 0};
};

class CheckedDir {
public:
    // Checks dir against its list; what a failure was is logged with the
    // file and the cause. 0, or the code of the first failure.
    int check(const std::string &dir);
    bool checked() const { return checked_; }
    const std::string &dir() const { return dir_; }
    int dirFd() const { return dirFd_.get(); }
    // The listed files, in the list's order.
    const std::vector<CheckedFile> &files() const { return files_; }
    // The file the list names exactly so; null when it names none.
    const CheckedFile *find(const std::string &name) const;
    // Opens the listed file name for reading, when it is still the file that
    // was checked: a descriptor, or -1 (logged) when it is not listed, gone or
    // changed.
    int open(const std::string &name) const;
    // Whether st is the file checked as name. A file renamed since keeps all
    // but its change time.
    bool isSame(const std::string &name, const struct stat &st, bool renamed) const;
    // Whether every file below the directory rel of baseFd (reached without
    // a link) is a file this list checked, named listedAs/... there; what is
    // not is logged.
    bool treeIsChecked(int baseFd, const std::string &rel, const std::string &listedAs) const;

private:
    std::string dir_;
    Fd dirFd_;
    std::vector<CheckedFile> files_;
    bool checked_ = false;
};

// Checks the patch in dir afresh; it is then the checked patch while dir is
// the working directory. Null when it does not match its list.
const CheckedDir *checkPatch(const std::string &dir);

// The patch in the working directory, checked on first use in the process
// (again once the working directory is another one); null when it does not
// match its list.
const CheckedDir *checkedPatch();

// Opens the regular file rel below dirFd for reading, reached without a
// link, never opening a device or fifo on the way: a descriptor, or -1 with
// errno set (ENOEXEC when rel is not a regular file).
int openRegularBeneath(int dirFd, const std::string &rel);

}  // namespace updt
