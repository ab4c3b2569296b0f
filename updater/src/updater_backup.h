// What the backup of the boot partition holds, recorded when it was made:
// for every file copied into it, the copy's checksum entry and the mode the
// partition's file had. A restore uses a backed-up file only when it is still
// the recorded one, and gives the restored file its old mode.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "kestcore/checksum_list.h"

namespace updt {

struct BackupRecord {
    kestcore::ChecksumEntry entry;
    mode_t mode = 0644;
};

class BackupRecords {
public:
    // The name of the record file in the backup directory.
    static const char *fileName();
    // Adds the file name just copied into the backup directory dir, whose
    // original had mode. False (logged) when its entry cannot be taken.
    bool add(const std::string &dir, const std::string &name, mode_t mode);
    // The records as the record file holds them.
    std::string text() const;
    // Reads the record file of the open backup directory; false (logged)
    // when it is missing, not root's own or malformed.
    bool read(int backupFd);
    const BackupRecord *find(const std::string &name) const;
    const std::vector<BackupRecord> &records() const { return records_; }

private:
    std::vector<BackupRecord> records_;
};

// Opens the backed-up file of record below backupFd: reached without a link,
// root's own and writable by no one else, and matching its recorded entry.
// A descriptor, or -1 (logged with the cause).
int openBackedUp(int backupFd, const BackupRecord &record);

// Whether the file name below dirFd (reached without a link) matches the
// entry of record: a restored file is checked where it landed.
bool restoredMatches(int dirFd, const BackupRecord &record);

}  // namespace updt
