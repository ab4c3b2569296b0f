#include <errno.h>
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

}  // namespace

// Replaces the key's first line (dropping later ones) or appends it, through
// a temporary copy renamed over the file.
int WLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format) {
    if (!path || !key || !value) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!format) format = "%s=%s\n";
    kestcore::File in(fopen(path, "re"));
    if (!in) {
        // Only a missing file is created; any other failure must not
        // replace what is there.
        int rc = errno == ENOENT ? createWithLine(path, format, key, value) : WLIBC_ERR_OPEN;
        if (rc != 0) {
            KC_ERR(rc);
            return -1;
        }
        return 1;
    }
    struct stat st;
    if (fstat(fileno(in.get()), &st) != 0) {
        KC_ERR(WLIBC_ERR_STAT);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    kestcore::FileReplacement out(path);
    int rc = out.create();
    if (rc != 0) {
        KC_ERR(rc);
        return -1;
    }
    kestcore::LineReader reader(in.get());
    bool written = false;
    bool endsWithLineFeed = true;
    char *line;
    while ((line = reader.next()) != nullptr) {
        size_t len = static_cast<size_t>(reader.length());
        endsWithLineFeed = line[len - 1] == '\n';
        kestcore::Malloced<char> test(strdup(line));
        if (!test) {
            KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        if (WLIBCFileLineKeyMatch(test.get(), key)) {
            if (!written && fprintf(out.stream(), format, key, value) < 0) {
                KC_ERR(WLIBC_ERR_WRITE);
                return -1;
            }
            written = true;
            continue;
        }
        if (fwrite(line, 1, len, out.stream()) != len) {
            KC_ERR(WLIBC_ERR_WRITE);
            return -1;
        }
    }
    if (reader.failed()) {
        KC_ERR(WLIBC_ERR_WRITE);
        return -1;
    }
    if (!written && ((!endsWithLineFeed && fputc('\n', out.stream()) == EOF) ||
                     fprintf(out.stream(), format, key, value) < 0)) {
        KC_ERR(WLIBC_ERR_WRITE);
        return -1;
    }
    rc = out.finish(st.st_uid, st.st_gid, st.st_mode);
    if (rc != 0) {
        KC_ERR(rc);
        return -1;
    }
    return 1;
}
