/*
 * Translates between a share's stored JSON settings and the fixed-size KESTSHARE record, and
 * removes directory trees. The two conversions use the same nine keys, so a new setting has to be
 * added to both or it is lost on a round trip. Reading tolerates absent or wrongly typed members
 * by falling back to a default.
 */
#include "share_record.h"

#include <ftw.h>

#include <cstdio>
#include <cstdlib>

#include "state/state_file.h"

namespace KestStorage {

namespace {

// snprintf cuts text longer than size - 1 bytes and still terminates it. A member that is not a
// string gives an empty field.
void copyText(const Json::Value &settings, const char *key, char *out, size_t size) {
    const Json::Value &v = settings[key];
    snprintf(out, size, "%s", v.isString() ? v.asCString() : "");
}

int intOr(const Json::Value &settings, const char *key, int fallback) {
    return settings[key].isInt() ? settings[key].asInt() : fallback;
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

}  // namespace

void settingsToRecord(const Json::Value &settings, KESTSHARE &record) {
    copyText(settings, "comment", record.szComment, sizeof record.szComment);
    copyText(settings, "smb_deny", record.szSmbDeny, sizeof record.szSmbDeny);
    copyText(settings, "smb_ro", record.szSmbRo, sizeof record.szSmbRo);
    copyText(settings, "smb_rw", record.szSmbRw, sizeof record.szSmbRw);
    record.ftpPrivilege = intOr(settings, "ftp_privilege", 0);
    record.status = settings["status"].isUInt() ? settings["status"].asUInt() : 0;
    record.quota = settings["quota"].isUInt64() ? settings["quota"].asUInt64() : 0;
    // The one default here that is not zero or empty: settings without a usable cow value read as
    // 1.
    record.cow = intOr(settings, "cow", 1);
    record.compression = intOr(settings, "compression", 0);
}

void recordToSettings(const KESTSHARE &record, Json::Value &settings) {
    settings["comment"] = record.szComment;
    settings["smb_deny"] = record.szSmbDeny;
    settings["smb_ro"] = record.szSmbRo;
    settings["smb_rw"] = record.szSmbRw;
    settings["ftp_privilege"] = record.ftpPrivilege;
    settings["status"] = record.status;
    settings["quota"] = Json::UInt64(record.quota);
    settings["cow"] = record.cow;
    settings["compression"] = record.compression;
}

bool removeTree(const std::string &path) {
    // FTW_DEPTH visits a directory's contents before the directory, which remove() needs to find
    // empty. FTW_PHYS removes symbolic links instead of following them, and FTW_MOUNT keeps the
    // walk on one file system. The first entry that cannot be removed ends the walk, with the
    // earlier ones already gone.
    return nftw(path.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
}

}  // namespace KestStorage
