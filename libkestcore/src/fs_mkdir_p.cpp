#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "kestcore/fs.h"
#include "kestcore_internal.h"

static const char kSource[] = "fs_mkdir_p";

namespace {

// Sets the file-creation mask for the call and puts the old one back.
class UmaskScope {
public:
    explicit UmaskScope(bool active) : active_(active), old_(active ? umask(0) : 0) {}
    ~UmaskScope() {
        if (active_) umask(old_);
    }

private:
    bool active_;
    mode_t old_;
};

struct MkdirOptions {
    bool replace;
    bool chownCreated;
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

// Makes sure prefix is a directory: 0, or the failure code with errno set.
int ensureDirectory(const char *prefix, bool last, const MkdirOptions &o) {
    struct stat st;
    if (stat(prefix, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    // Anything else in the way (a dangling link included) is not a directory.
    if (lstat(prefix, &st) == 0) {
        if (!o.replace) {
            errno = last ? EEXIST : ENOTDIR;
            return last ? WLIBC_ERR_NOT_DIRECTORY : WLIBC_ERR_PATH_COMPONENT;
        }
        unlink(prefix);
    }
    if (mkdir(prefix, o.mode) != 0) {
        int err = errno;
        if (err == EEXIST && stat(prefix, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        errno = err;
        return WLIBC_ERR_MKDIR;
    }
    if (o.chownCreated && chown(prefix, o.uid, o.gid) != 0) {
        // The directory is there; its owner is a best effort.
    }
    return 0;
}

}  // namespace

// Creates path and its missing parents; the position reached (the end of the
// prefix worked on, or the end of path) is stored as a pointer into path.
int KESTFSMkdirP(const char *path, char **pReached, int replace, uid_t uid, gid_t gid, int mode) {
    if (!path || !*path) {
        KC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n",
               !path ? "((void *)0) != szPath" : "0 != *szPath", 0);
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::Malloced<char> prefix(strdup(path));
    if (!prefix) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    bool owner = !(uid == static_cast<uid_t>(-1) && gid == static_cast<gid_t>(-1));
    MkdirOptions o = {replace != 0, owner, uid == static_cast<uid_t>(-1) ? geteuid() : uid,
                      gid == static_cast<gid_t>(-1) ? getegid() : gid,
                      static_cast<mode_t>(mode == -1 ? 0777 : mode)};
    UmaskScope mask(mode != -1);

    size_t len = strlen(path);
    size_t end = 0;
    int code = 0;
    while (code == 0) {
        while (end < len && path[end] == '/') end++;
        if (end == len) break;
        while (end < len && path[end] != '/') end++;
        size_t rest = end;
        while (rest < len && path[rest] == '/') rest++;
        prefix.get()[end] = '\0';
        code = ensureDirectory(prefix.get(), rest == len, o);
        prefix.get()[end] = path[end];
    }
    if (pReached) *pReached = const_cast<char *>(path) + end;
    if (code != 0) {
        int err = errno;
        KC_ERR(code);
        errno = err;
        return -1;
    }
    return 0;
}
