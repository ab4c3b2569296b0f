#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "cluster_internal.h"

static const char kSource[] = "ha";

// Takes the first line (line feed kept, cut to the buffer) off a queue file.
// The rest is written to a "%s.XXXXXX" copy renamed over the file, which keeps
// its owner and mode; on failure the file stays as it was.
int HAFileLinePop(const char *path, char *buf, int size) {
    if (!path || !buf || size <= 0) {
        HA_ERR("%s", strerror(EINVAL));
        return -1;
    }
    kestcore::File in;
    struct stat st;
    if (kestcore::openSettingsFile(path, &in, &st) != 0) return -1;
    kestcore::FileReplacement out(path);
    int rc = out.create();
    bool first = true;
    if (rc == 0)
        rc = out.copyLines(in.get(), WLIBC_ERR_SHORT_READ, [&](const char *line) {
            if (!first) return -1;
            first = false;
            snprintf(buf, static_cast<size_t>(size), "%s", line);
            return 0;
        });
    if (rc == 0) rc = out.finish(st.st_uid, st.st_gid, st.st_mode);
    if (rc != 0) {
        KC_ERR(rc);
        return -1;
    }
    return 0;
}
