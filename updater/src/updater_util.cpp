// The updater's utilities: progress, message and log files, running
// programs, the version records and the version gate, partition facts, and
// mounting the system partition.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "kestcore/file.h"
#include "kestcore/fs.h"
#include "kestcore/proc.h"
#include "kestcore/root_own.h"
#include "updater/updater.h"
#include "updater_files.h"
#include "updater_internal.h"

static const char kSource[] = "updater_util.c";

UPDTRunState g_updtRunState = {"/volume1", 0, 0, 0, 0};

namespace {

const int kMaxExecArgs = 6;
const int kLockRetries = 20;
const useconds_t kLockRetrySleepUs = 337;

bool takeLock(int fd, int retry) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (!retry) return false;
    for (int i = 0; i < kLockRetries; i++) {
        usleep(kLockRetrySleepUs);
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    }
    return false;
}

std::string joinPath(const char *root, const char *rel) {
    std::string path = root;
    if (path.empty() || path.back() != '/') path += '/';
    return path + rel;
}

// A key of a version file into a buffer of the field's width; false when
// the key is missing.
bool readKey(const std::string &path, const char *key, char *buf, int size) {
    buf[0] = '\0';
    int n = WLIBCFileGetKeyValue(path.c_str(), key, buf, size, 0);
    if (n <= 0 || n > size) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

int toInt(const char *text) { return static_cast<int>(strtol(text, nullptr, 10)); }

// The patch's VERSION must be a non-empty regular file that its owner can read.
bool usableVersionFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
           (st.st_mode & S_IRUSR);
}

// A record not written whole is logged with its cause; a file that holds a
// part of it, or nothing at all, is removed rather than read as a record.
void dropPartialRecord(const char *path, int fd, ssize_t written) {
    int err = written < 0 ? errno : ENOSPC;
    struct stat st;
    bool earlierStays = written <= 0 && fstat(fd, &st) == 0 && st.st_size > 0;
    UPDT_ERR("%s: record not written whole: %s (%s)", path, strerror(err),
             earlierStays ? "the earlier one stays" : "removed");
    if (!earlierStays) WLIBCRootNameClear(path);
}

}  // namespace

namespace updt {

bool sameUnique(const char *a, const char *b) { return strncasecmp(a, b, 128) == 0; }

}  // namespace updt

int UPDTWriteLockedFile(const char *path, const char *text, int retry) {
    if (!path || !text) return -1;
    // A file that is not root's own (a link, another's file or directory) has
    // given way to a new one of root's, so its leftovers and its holder's lock
    // are gone with it.
    updt::Fd fd(WLIBCRootFileOpenWrite(path, 0644));
    if (fd.get() < 0) return -1;
    size_t len = strlen(text);
    if (!takeLock(fd.get(), retry)) {
        // Whoever holds the lock does not keep the record from the front end:
        // the record goes to a new file of root's.
        return WLIBCRootFileReplace(path, text, len, 0644) == 0 ? 0 : -2;
    }
    ssize_t written = pwrite(fd.get(), text, len, 0);
    int result = written == static_cast<ssize_t>(len) ? 0 : -3;
    if (result != 0) dropPartialRecord(path, fd.get(), written);
    flock(fd.get(), LOCK_UN);
    return result;
}

void UPDTSetProgress(char stage, int value) {
    if (value > 100) value = 100;
    char record[64];
    snprintf(record, sizeof record, "%c:%d:      ", stage, value);
    // A record that cannot be written is said, but never fails the update.
    int rc = UPDTWriteLockedFile(UPDT_PROGRESS_FILE, record, 1);
    if (rc != 0)
        UPDT_ERR("fail to write the progress [%s] to %s [%d]", record, UPDT_PROGRESS_FILE, rc);
}

void UPDTLog(const char *text) {
    if (!text) return;
    char date[64] = "";
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local)) strftime(date, sizeof date, "%Y/%m/%d %H:%M:%S", &local);
    std::string line = std::string(date) + "\t" + text;
    WLIBCErrorLogSet(UPDT_UPDATE_LOG, line.c_str());
}

int UPDTExecute(const char *cmd) {
    if (!cmd) return -1;
    int status = system(cmd);
    if (status == -1) {
        UPDT_ERR("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, cmd,
                 status);
        return -1;
    }
    if (status / 256 != 0) {
        UPDT_ERR("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, cmd,
                 status / 256);
        return -1;
    }
    return 0;
}

int UPDTExecv(const char *path, ...) {
    if (!path) return -1;
    const char *args[kMaxExecArgs + 1] = {};
    std::string line = path;
    va_list ap;
    va_start(ap, path);
    int n = 0;
    while (const char *arg = va_arg(ap, const char *)) {
        if (n == kMaxExecArgs) {
            va_end(ap);
            return -1;
        }
        args[n++] = arg;
        line += std::string(" ") + arg;
    }
    va_end(ap);
    // The library's exec stops at the first null argument.
    int code = WLIBCExecl(path, UPDT_EXEC_FLAGS, args[0], args[1], args[2], args[3], args[4],
                          args[5], static_cast<const char *>(nullptr));
    if (code != 0) {
        UPDT_ERR("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecv", __LINE__,
                 line.c_str(), code);
        return -1;
    }
    return 0;
}

void UPDTSetMessage(const char *text) {
    if (WLIBCRootFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", text, "%s=\"%s\"\n") < 0)
        UPDT_ERR("Failed to WLIBCFileSetKeyValue[0x%04X %s:%d]", UPDT_CORE_ERR);
}

namespace {

// The version keys of a version file (the system's or a patch's), as text in
// buffers of the keys' widths.
struct VersionText {
    char major[5];
    char minor[5];
    char phase[17];
    char build[9];
};

// Reads the version keys; the index of the first missing one, or -1. The
// callers name the keys in their log lines in this order.
int readVersionText(const std::string &path, VersionText *text) {
    const struct {
        const char *key;
        char *buf;
        int size;
    } keys[] = {{"majorversion", text->major, sizeof text->major},
                {"minorversion", text->minor, sizeof text->minor},
                {"buildphase", text->phase, sizeof text->phase},
                {"buildnumber", text->build, sizeof text->build}};
    for (int i = 0; i < static_cast<int>(std::size(keys)); i++)
        if (!readKey(path, keys[i].key, keys[i].buf, keys[i].size)) return i;
    return -1;
}

// Sets info's version numbers from the text; false (logged as the version of
// `of`) when they name no release.
template <class Info>
bool setVersionNumbers(const VersionText &text, const char *of, const std::string &path,
                       Info *info) {
    info->major = toInt(text.major);
    info->minor = toInt(text.minor);
    info->version = info->major * 100 + info->minor % 100;
    info->build = toInt(text.build);
    info->buildphase = toInt(text.phase);
    if (info->build != 0 && info->version > 99) return true;
    UPDT_ERR("bad buildnumber or version of %s in [%s]: %s, %s, %s", of, path.c_str(), text.build,
             text.major, text.minor);
    return false;
}

// Reads the system's version keys into info; false with *err set.
bool readSystemVersion(const std::string &path, UPDTVersionInfo *info, int *err) {
    static const char *const kWhat[] = {"major version", "minor version", "buildphase",
                                        "buildnumber"};
    VersionText text;
    const int missing = readVersionText(path, &text);
    if (missing >= 0) {
        UPDT_ERR("fail to read %s in %s", kWhat[missing], path.c_str());
        *err = UPDT_ERR_SYSTEM_VERSION;
        return false;
    }
    if (!readKey(path, "productversion", info->productversion, sizeof info->productversion))
        UPDT_ERR("fail to read porduct version in %s", path.c_str());
    if (!setVersionNumbers(text, "system", path, info)) {
        *err = UPDT_ERR_SYSTEM_VERSION;
        return false;
    }
    return true;
}

}  // namespace

int UPDTGetSystemInfo(const char *root, UPDTVersionInfo *info, int *err) {
    if (!root || !info || !err) {
        UPDT_ERR("bad parameters");
        return -1;
    }
    std::string conf = joinPath(root, "etc.defaults/kestinfo.conf");
    if (!readKey(conf, "unique", info->unique, sizeof info->unique)) {
        UPDT_ERR("fail to read company in %s", conf.c_str());
        *err = UPDT_ERR_SYSTEM_UNIQUE;
        return -1;
    }
    if (!readKey(conf, "os_name", info->os_name, sizeof info->os_name))
        snprintf(info->os_name, sizeof info->os_name, "%s", "Osmar");
    return readSystemVersion(joinPath(root, "etc.defaults/VERSION"), info, err) ? 0 : -1;
}

int UPDTGetPatchInfo(const char *patchDir, UPDTPatchVersionInfo *info, int *err) {
    if (!patchDir || !info || !err) {
        UPDT_ERR("bad parameters");
        return -1;
    }
    std::string path = joinPath(patchDir, "VERSION");
    *err = UPDT_ERR_PATCH_VERSION;
    if (!usableVersionFile(path)) {
        UPDT_ERR("the file [%s]", path.c_str());
        return -1;
    }
    if (!readKey(path, "unique", info->unique, sizeof info->unique)) {
        *err = UPDT_ERR_PATCH_UNIQUE;
        return -1;
    }
    if (!readKey(path, "productversion", info->productversion, sizeof info->productversion))
        UPDT_ERR("Fail to read new product version");
    static const char *const kWhat[] = {"new major version", "new minor version", "new build phase",
                                        "new build number"};
    VersionText text;
    const int missing = readVersionText(path, &text);
    if (missing >= 0) {
        UPDT_ERR("Fail to read %s", kWhat[missing]);
        return -1;
    }
    const struct {
        const char *key;
        int64_t *field;
        const char *what;
    } sizes[] = {{"extractsize", &info->extractsize, "patch"},
                 {"packageextractsize", &info->packageextractsize, "package"},
                 {"indexdbextractsize", &info->indexdbextractsize, "indexdb"},
                 {"kesthdpackimgextractsize", &info->kesthdpackimgextractsize, "kesthdpack"}};
    for (const auto &s : sizes) {
        char buf[128];
        if (!readKey(path, s.key, buf, sizeof buf)) {
            UPDT_ERR("Fail to get %s size", s.what);
            return -1;
        }
        *s.field = strtoll(buf, nullptr, 10);
    }
    if (!setVersionNumbers(text, "patch", path, info)) return -1;
    *err = 0;
    return 0;
}

namespace {

// The intermediate release a system must pass first; null when none.
const char *intermediateRelease(const UPDTVersionInfo *sys) {
    if (sys->version <= 200) return "Please upgrade to Osmar 2.1 first.";
    if (sys->version <= 402) return "Please upgrade to Osmar 4.3 first.";
    if (sys->version <= 499) return "Please upgrade to Osmar 5.0 first.";
    if (sys->build <= 5564) return "Please upgrade to Osmar 5.2-5565 first.";
    return "Please upgrade to Osmar 6.0-7321 first.";
}

const int kLastBuildBeforeGate = 7320;

}  // namespace

int UPDTCheckVersion(const UPDTVersionInfo *sys, const UPDTPatchVersionInfo *patch,
                     int networkInstall, int sameBuildAllowed, int *err) {
    if (!sys || !patch || !err) {
        UPDT_ERR("bad parameters");
        return -1;
    }
    if (sys->major <= 1 || patch->major <= 1) {
        UPDT_ERR("orgMajorVersion=%d, patch version: %d", sys->major, patch->major);
        *err = UPDT_ERR_MAJOR_VERSION;
        return -1;
    }
    if (!networkInstall && sys->build <= kLastBuildBeforeGate) {
        UPDT_ERR("orgOsmarVersion=%d", sys->version);
        UPDTSetMessage(intermediateRelease(sys));
        *err = UPDT_ERR_INTERMEDIATE;
        return -1;
    }
    UPDT_ERR("orgBuildNumber = %d, newBuildNumber=%d", sys->build, patch->build);
    bool refused = (networkInstall || sameBuildAllowed) ? patch->build < sys->build
                                                        : patch->build <= sys->build;
    if (refused) {
        *err = UPDT_ERR_NOT_NEWER;
        return -1;
    }
    char line[256];
    if (sys->productversion[0])
        snprintf(line, sizeof line, "Upgrade from version %s.%d to version %s.%d",
                 sys->productversion, sys->build, patch->productversion, patch->build);
    else
        snprintf(line, sizeof line, "Upgrade from version %d.%d.%d.%d to version %s.%d", sys->major,
                 sys->minor, sys->buildphase, sys->build, patch->productversion, patch->build);
    UPDTLog(line);
    *err = 0;
    return 0;
}

namespace {

// Splits at blanks and tabs; false when fewer than want words.
bool nextWord(char **cursor, char **word) {
    char *p = *cursor;
    while (*p == ' ' || *p == '\t') p++;
    if (!*p || *p == '\n') return false;
    *word = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n') p++;
    *cursor = p;
    return true;
}

}  // namespace

long long RCPartitionConfigs(int partition, const char *disk, unsigned long long *start,
                             unsigned int *id) {
    if (partition <= 0 || !disk || !start || !id) return -1;
    if (strncmp(disk, "/dev/", 5) == 0) disk += 5;
    char number[16], device[128];
    snprintf(number, sizeof number, "-N%d", partition);
    snprintf(device, sizeof device, "/dev/%s", disk);
    FILE *out = WLIBCPopen("/sbin/sfdisk", "r", "-l", "-uS", number, device,
                           static_cast<const char *>(nullptr));
    if (!out) return -1;
    char line[256];
    bool read = WLIBCProcFgets(line, sizeof line, out) != nullptr;
    WLIBCPclose(out);
    if (!read) return -1;
    char *cursor = line, *words[5];
    for (auto &word : words)
        if (!nextWord(&cursor, &word)) return -1;
    // The id must be followed by a blank or a tab.
    if (*cursor != ' ' && *cursor != '\t') return -1;
    *cursor = '\0';
    *start = strtoull(words[1], nullptr, 10);
    *id = static_cast<unsigned int>(strtoul(words[4], nullptr, 16));
    return strtoll(words[3], nullptr, 10);
}

int UPDTMountRoot(const char *device) {
    if (!device) return -1;
    int code = WLIBCExecl("/bin/mkdir", UPDT_EXEC_FLAGS, "-p", UPDT_ROOT_MOUNT_POINT,
                          static_cast<const char *>(nullptr));
    if (code != 0 && errno != EEXIST) {
        UPDT_ERR("fail to make directory :%s", UPDT_ROOT_MOUNT_POINT);
        return code;
    }
    FS_INFO *info = nullptr;
    if (FSInfoGet(UPDT_ROOT_MOUNT_POINT, &info) >= 0 && info) {
        bool mounted = strcmp(info->szDevPath, device) == 0;
        FSInfoFree(info);
        if (mounted) {
            UPDT_ERR("already mounted. dev=%s, path=%s", device, UPDT_ROOT_MOUNT_POINT);
            return 0;
        }
    }
    code = WLIBCExecl("/bin/mount", UPDT_EXEC_FLAGS, device, UPDT_ROOT_MOUNT_POINT,
                      static_cast<const char *>(nullptr));
    if (code != 0)
        UPDT_ERR("mount root partition failed. devPath=%s, path=%s", device, UPDT_ROOT_MOUNT_POINT);
    return code;
}

int UPDTUmount(const char *path) {
    if (!path) return -1;
    return WLIBCExecl("/bin/umount", UPDT_EXEC_FLAGS, g_updtRunState.networkInstall ? "-f" : "-R",
                      path, static_cast<const char *>(nullptr));
}
