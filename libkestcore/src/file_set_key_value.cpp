#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "kestcore/file.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_set_key_value";

namespace {

// A file that did not exist gets the one line. Answers 0 or a failure code;
// a half-written new file is removed again.
int createWithLine(const char *path, const char *format, const char *key, const char *value) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return WLIBC_ERR_OPEN;
    kestcore::File out(fdopen(fd, "w"));
    if (!out) {
        close(fd);
        unlink(path);
        return WLIBC_ERR_OPEN;
    }
    if (fprintf(out.get(), format, key, value) < 0 || fflush(out.get()) != 0 ||
        fsync(fileno(out.get())) != 0 || out.reset() != 0) {
        unlink(path);
        return WLIBC_ERR_WRITE;
    }
    return 0;
}

// Writes the copy: the key's first line replaced, later ones dropped, the
// line appended when the key was absent. Answers 0 or a failure code.
int writeReplacement(FILE *in, kestcore::FileReplacement *out, const char *key, const char *value,
                     const char *format) {
    bool written = false;
    int rc = out->copyLines(in, WLIBC_ERR_WRITE, [&](const char *line) {
        kestcore::Malloced<char> test(strdup(line));
        if (!test) return static_cast<int>(WLIBC_ERR_OUT_OF_MEMORY);
        if (!WLIBCFileLineKeyMatch(test.get(), key)) return -1;
        if (!written && fprintf(out->stream(), format, key, value) < 0)
            return static_cast<int>(WLIBC_ERR_WRITE);
        written = true;
        return 0;
    });
    if (rc == 0 && !written) rc = out->endLastLine();
    if (rc == 0 && !written && fprintf(out->stream(), format, key, value) < 0) rc = WLIBC_ERR_WRITE;
    return rc;
}

}  // namespace

// Replaces the key's line through a temporary copy renamed over the file.
int WLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format) {
    if (!path || !key || !value) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!format) format = "%s=%s\n";
    kestcore::File in;
    struct stat st;
    int rc = kestcore::openSettingsFile(path, &in, &st);
    // Only a missing file is created; an existing one that cannot be read is
    // never replaced.
    if (rc == WLIBC_ERR_NOT_EXIST) {
        rc = createWithLine(path, format, key, value);
    } else if (rc == 0) {
        kestcore::FileReplacement out(path);
        rc = out.create();
        if (rc == 0) rc = writeReplacement(in.get(), &out, key, value, format);
        if (rc == 0) rc = out.finish(st.st_uid, st.st_gid, st.st_mode);
    }
    if (rc != 0) {
        KC_ERR(rc);
        return -1;
    }
    return 1;
}
