/*
 * Saves a json-c object to a file so that a reader sees either the old content or the new, not a
 * half-written mix. The parent directory is made first, because the temporary file is created
 * beside the target. Text is written and synced there, and a rename then puts it in place. Until
 * the rename succeeds, a failure leaves the old file untouched. The object stays the caller's.
 */
#include <errno.h>
#include <libgen.h>
#include <string.h>
#include <sys/stat.h>

#include "kestcore/fs.h"
#include "kestcore/service.h"
#include "kestcore_internal.h"
#include "servicecfg_internal.h"

static const char kSource[] = "servicecfg_root_object_set";

namespace {

// Creates the directory of path with missing parents; false on failure.
bool makeParent(const char *path) {
    // dirname may change its argument and may return a pointer into it, so it works on a copy that
    // lives until the directory is made.
    kestcore::Malloced<char> copy(strdup(path));
    const char *dir = copy ? dirname(copy.get()) : nullptr;
    if (!dir) {
        KC_LOG(LOG_ERR, "faild to get dir path [%s]", path);
        return false;
    }
    if (KESTFSMkdirP(dir, nullptr, 0, 0, 0, 0755) != 0) {
        KC_LOG(LOG_ERR, "KESTFSMkdirP(%s) failed. [0x%04X %s:%d] (%m)", dir, WLIBCErrGet(),
               WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return false;
    }
    return true;
}

bool writeAll(int fd, const char *text, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        // A signal before any byte was written is no failure; a short write just moves on to the
        // rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Replaces the file at path with the object, pretty-printed, through a
// synced "%s.XXXXXX" copy and a rename; the file ends up with mode 0644.
int WLIBServiceCfgRootObjectSet(const char *path, json_object *obj) {
    if (!path || !obj) {
        KC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]",
               !path ? "((void *)0) != szPath" : "((void *)0) != pJsonObj", 0);
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!makeParent(path)) return -1;
    size_t pathLen = strlen(path);
    // Eight more bytes: seven for ".XXXXXX" and one for the terminator.
    kestcore::Malloced<char> tmp(static_cast<char *>(malloc(pathLen + 8)));
    if (!tmp) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    snprintf(tmp.get(), pathLen + 8, "%s.XXXXXX", path);
    kestcore::Fd fd(mkstemp(tmp.get()));
    if (fd.get() < 0) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    // The text belongs to obj and must not be freed here.
    const char *text = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PRETTY);
    // The sync comes before the rename, so that after a crash the final name does not stand for
    // data that never reached the disk.
    bool written = text && writeAll(fd.get(), text, strlen(text)) && writeAll(fd.get(), "\n", 1) &&
                   fsync(fd.get()) == 0;
    fd.reset();
    if (!written) {
        unlink(tmp.get());
        KC_ERR(WLIBC_ERR_WRITE);
        return -1;
    }
    if (rename(tmp.get(), path) != 0) {
        unlink(tmp.get());
        KC_ERR(WLIBC_ERR_RENAME);
        return -1;
    }
    // mkstemp creates the file with mode 0600, which the rename keeps. If this step fails, the
    // answer is -1 although the new content is already in place.
    if (chmod(path, 0644) != 0) {
        KC_LOG(LOG_ERR, "Fail to chmod [%s]. errno=%m", path);
        KC_ERR(WLIBC_ERR_SYSCALL);
        return -1;
    }
    return 0;
}
