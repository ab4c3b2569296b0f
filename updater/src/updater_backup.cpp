/*
 * Records what a backup directory holds and later proves that a file in it is still the recorded
 * one. While a backup is made, add collects one record per copied file and text gives the lines
 * for the record file. For a restore, read loads those lines back, openBackedUp hands out a
 * descriptor only after checking owner, mode and checksum, and restoredMatches checks the result
 * where it landed. Both directions go through parseRecord, so add accepts only what read can parse
 * again.
 */
#include "updater_backup.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <sstream>

#include "kestcore/patch.h"
#include "updater_checked.h"
#include "updater_files.h"

static const char kSource[] = "updater.c";

// The format must be a string literal, because the prefix is joined to it at compile time.
// Messages name updater.c, while __LINE__ counts the lines of this source.
#define BACKUP_ERR(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, kSource, __LINE__, ##__VA_ARGS__)

namespace updt {

namespace {

// A backup's record file is a few lines per image; anything larger is not one.
const off_t kMaxRecordsSize = 1 << 20;

// Root's own regular file that no one else may write: what a backup holds.
bool rootsOwn(int fd, const char *what) {
    struct stat st;
    // Judged on the open descriptor and not on the path, so the file tested here is the very one
    // that is read afterwards.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        BACKUP_ERR("%s is not a file of root's own that no one else can write", what);
        return false;
    }
    return true;
}

// Accepts "EFI/boot/x" and refuses "/x", "../x", "a/./b" and "a//b", so a recorded name cannot
// lead out of the directory it is joined to.
bool nameIsInside(const std::string &name) {
    if (name.empty() || name[0] == '/') return false;
    std::stringstream parts(name);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

// One line: MODE CRC SIZE NAME POSITION SUM, the mode in octal.
bool parseRecord(const std::string &line, BackupRecord *record) {
    // Fields are split at white space, so a name with a space in it yields too many fields and is
    // refused. A mode has at most four octal digits ("644" becomes 0644) and a size at most 18
    // decimal digits, which a 64-bit long holds, so neither std::stol call can overflow. On false
    // the record may be partly filled.
    std::istringstream in(line);
    std::string mode, extra;
    kestcore::ChecksumEntry &e = record->entry;
    if (!(in >> mode >> e.crc >> e.size >> e.name >> e.position >> e.spot) || (in >> extra) ||
        mode.empty() || mode.size() > 4 ||
        mode.find_first_not_of("01234567") != std::string::npos ||
        e.size.find_first_not_of("0123456789") != std::string::npos || e.size.size() > 18 ||
        !nameIsInside(e.name))
        return false;
    record->mode = static_cast<mode_t>(std::stol(mode, nullptr, 8));
    e.sizeValue = std::stol(e.size);
    return true;
}

std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() <= kMaxRecordsSize)
        text.append(buf, static_cast<size_t>(n));
    // A read error gives empty text, which the caller then refuses as having no records.
    return n < 0 ? std::string() : text;
}

}  // namespace

const char *BackupRecords::fileName() { return ".backed_up"; }

bool BackupRecords::add(const std::string &dir, const std::string &name, mode_t mode) {
    char line[4352];
    int rc = KESTChecksumEntryGet(dir.c_str(), name.c_str(), line, sizeof line);
    BackupRecord record;
    char mode8[8];
    snprintf(mode8, sizeof mode8, "%o ", static_cast<unsigned>(mode & 07777));
    // The mode is put before the checksum line to form a record line, which is parsed as read
    // would parse it. Add each name once: a duplicate is not noticed here, but read refuses the
    // file for it.
    if (rc != 0 || !parseRecord(mode8 + std::string(line), &record)) {
        BACKUP_ERR("fail to record %s/%s [0x%04X]", dir.c_str(), name.c_str(), rc);
        return false;
    }
    records_.push_back(record);
    return true;
}

std::string BackupRecords::text() const {
    std::string text;
    char mode8[8];
    for (const BackupRecord &r : records_) {
        snprintf(mode8, sizeof mode8, "%o ", static_cast<unsigned>(r.mode));
        text += mode8 + r.entry.line();
    }
    return text;
}

bool BackupRecords::read(int backupFd) {
    records_.clear();
    Fd fd(backupFd < 0 ? -1 : openRegularBeneath(backupFd, fileName()));
    if (fd.get() < 0) {
        BACKUP_ERR("the backup has no record of its files: it cannot be verified");
        return false;
    }
    std::string text = rootsOwn(fd.get(), fileName()) ? readAll(fd.get()) : std::string();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        BackupRecord record;
        // One malformed, blank or duplicate line discards all records, so a restore never works
        // from part of a list. An empty file fails as well.
        if (!parseRecord(line, &record) || find(record.entry.name)) {
            records_.clear();
            break;
        }
        records_.push_back(record);
    }
    if (records_.empty()) BACKUP_ERR("the backup's record of its files is not one");
    return !records_.empty();
}

const BackupRecord *BackupRecords::find(const std::string &name) const {
    for (const BackupRecord &r : records_)
        if (r.entry.name == name) return &r;
    return nullptr;
}

int openBackedUp(int backupFd, const BackupRecord &record) {
    const char *name = record.entry.name.c_str();
    Fd fd(openRegularBeneath(backupFd, record.entry.name));
    if (fd.get() < 0) {
        BACKUP_ERR("the backed-up %s cannot be opened as a file reached without a link: %m", name);
        return -1;
    }
    if (!rootsOwn(fd.get(), name)) return -1;
    int rc = kestcore::checkChecksumEntryFd(fd.get(), record.entry);
    if (rc != 0) {
        BACKUP_ERR("the backed-up %s is not the file the backup recorded [0x%04X]", name, rc);
        return -1;
    }
    return fd.release();
}

bool restoredMatches(int dirFd, const BackupRecord &record) {
    Fd fd(openRegularBeneath(dirFd, record.entry.name));
    // A file that cannot be opened counts as a mismatch and is logged as 0xFFFFFFFF, the -1 set
    // here. Owner and mode are not compared.
    int rc = fd.get() < 0 ? -1 : kestcore::checkChecksumEntryFd(fd.get(), record.entry);
    if (rc != 0)
        BACKUP_ERR("%s as restored does not match its backup [0x%04X]", record.entry.name.c_str(),
                   rc);
    return rc == 0;
}

}  // namespace updt
