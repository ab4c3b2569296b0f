/*
 * Works out from the text of a path alone which volume it names and where that volume sits.
 * KESTVolumePathParse needs just a known prefix and the number after it, while
 * KESTVolumePathInfoGet matches the whole volume part against fuller forms and writes it back
 * without whatever lies below. Both step a PathCursor along the path.
 */
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kestcore/volume.h"
#include "kestcore_internal.h"

static const char kSource[] = "volume_path_parse";

namespace {

// Reads a path left to right: literal texts, unsigned numbers and components.
class PathCursor {
public:
    explicit PathCursor(const char *path) : p_(path) {}

    // The cursor moves only on a match, so a failed text can be followed by a try with another
    // literal.
    bool text(const char *literal) {
        size_t n = strlen(literal);
        if (strncmp(p_, literal, n) != 0) return false;
        p_ += n;
        return true;
    }
    // One or more digits whose value fits an int.
    bool number(int *value) {
        // Wider than int, so the step past INT_MAX can be seen before it is stored: v is at most
        // INT_MAX before each digit, and ten times that still fits.
        long long v = 0;
        const char *start = p_;
        while (*p_ >= '0' && *p_ <= '9') {
            v = v * 10 + (*p_++ - '0');
            if (v > INT_MAX) return false;
        }
        *value = static_cast<int>(v);
        // Without digits this is false, yet *value has been set to 0 and the cursor has not moved.
        return p_ != start;
    }
    // The text up to the next "/" or the end.
    bool component(char *buf, size_t size) {
        size_t n = strcspn(p_, "/");
        // A name that does not fit is refused, not cut, since a cut name would be a different one.
        if (n == 0 || n >= size) return false;
        memcpy(buf, p_, n);
        buf[n] = '\0';
        p_ += n;
        return true;
    }
    // The volume path ends here: the path ends or goes on below it.
    bool ended() const { return *p_ == '\0' || *p_ == '/'; }

private:
    const char *p_;
};

// Writes the volume path; false when it does not fit.
bool answer(KESTVolumePathInfo *info, DEV_LOCATION location, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(info->szVolPath, sizeof(info->szVolPath), format, ap);
    va_end(ap);
    info->location = location;
    // vsnprintf returns the length the full text needs, so a result equal to the buffer size
    // already means that it was cut.
    return n >= 0 && static_cast<size_t>(n) < sizeof(info->szVolPath);
}

struct Prefix {
    const char *text;
    DEV_LOCATION location;
    // Whether the number must be followed by "/" or the end of the path.
    bool digitsOnly;
};

// Longer prefixes first: "/volume" alone would take them all.
const Prefix kPrefixes[] = {
    {"/volumeX", DEV_LOC_EBOX, true},     {"/volumeUSB", DEV_LOC_USB, false},
    {"/volumeSATA", DEV_LOC_SATA, false}, {"/volumeGluster", DEV_LOC_GLUSTERFS, false},
    {"/volume", DEV_LOC_INTERNAL, true},
};

// The volume path under the named forms; -1 for any other path.
int pathInfo(const char *path, KESTVolumePathInfo *info) {
    int a, b, c;
    char part[128];
    {
        // Each form starts with a fresh cursor, because a failed try may stop partway along the
        // path.
        PathCursor p(path);
        if (p.text("/volume") && p.number(&a) && p.text(".snap_") && p.number(&b) && p.ended())
            return answer(info, DEV_LOC_INTERNAL, "%s%d.snap_%d", "/volume", a, b) ? 0 : -1;
    }
    {
        // "/volume1/share" gives "/volume1"; "/volume1x" fails at ended().
        PathCursor p(path);
        if (p.text("/volume") && p.number(&a) && p.ended())
            return answer(info, DEV_LOC_INTERNAL, "/volume%d", a) ? 0 : -1;
    }
    {
        PathCursor p(path);
        if (p.text("/volumeGluster") && p.number(&a) && p.ended())
            return answer(info, DEV_LOC_GLUSTERFS, "/volumeGluster%d", a) ? 0 : -1;
    }
    {
        PathCursor p(path);
        if (p.text("/volumeX") && p.number(&a) && p.ended())
            return answer(info, DEV_LOC_EBOX, "/volumeX%d", a) ? 0 : -1;
    }
    {
        PathCursor p(path);
        if (p.text("/volumeUSB") && p.number(&a) && p.text("/usbshare") && p.number(&b) &&
            p.text("-") && p.number(&c) && p.ended())
            return answer(info, DEV_LOC_USB, "%s%d/%s%d-%d", "/volumeUSB", a, "usbshare", b, c)
                       ? 0
                       : -1;
    }
    {
        // Takes share names the numbered form did not: "/volumeUSB1/usbshare/dir" gives
        // "/volumeUSB1/usbshare". The name only has to begin with "usbshare".
        PathCursor p(path);
        if (p.text("/volumeUSB") && p.number(&a) && p.text("/") &&
            p.component(part, sizeof(part)) && strncmp(part, "usbshare", 8) == 0)
            return answer(info, DEV_LOC_USB, "%s%d/%s", "/volumeUSB", a, part) ? 0 : -1;
    }
    {
        PathCursor p(path);
        if (p.text("/volumeSATA") && p.number(&a) && p.text("/satashare") && p.number(&b) &&
            p.text("-") && p.number(&c) && p.ended())
            return answer(info, DEV_LOC_SATA, "%s%d/%s%d-%d", "/volumeSATA", a, "satashare", b, c)
                       ? 0
                       : -1;
    }
    {
        // Unlike the USB form, the component must be exactly "satashare".
        PathCursor p(path);
        if (p.text("/volumeSATA") && p.number(&a) && p.text("/") &&
            p.component(part, sizeof(part)) && strcmp(part, "satashare") == 0)
            return answer(info, DEV_LOC_SATA, "/volumeSATA%d/satashare", a) ? 0 : -1;
    }
    {
        PathCursor p(path);
        if (p.text("/volumeSATA/satashare") && p.number(&a) && p.text("-") && p.number(&b) &&
            p.ended())
            return answer(info, DEV_LOC_SATA, "%s/%s%d-%d", "/volumeSATA", "satashare", a, b) ? 0
                                                                                              : -1;
    }
    // The 21 characters are the whole literal without its terminator, so paths below that
    // directory match as well.
    if (strncmp(path, "/volumeSATA/satashare", 21) == 0)
        return answer(info, DEV_LOC_SATA, "/volumeSATA/satashare") ? 0 : -1;
    return -1;
}

}  // namespace

// 1 with the volume's number and location, 0 when path is no volume path.
int KESTVolumePathParse(const char *path, KESTVolumeId *id) {
    if (!path || !id) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    // The first prefix that matches decides. "/volume3/share" passes over the longer ones, matches
    // "/volume" and gives number 3, internal.
    for (const Prefix &prefix : kPrefixes) {
        PathCursor p(path);
        if (!p.text(prefix.text)) continue;
        int number = 0;
        // The result is not needed: "/volumeSATA/satashare" has no digits after the prefix and
        // keeps number 0.
        p.number(&number);
        // "/volume1.snap_2" stops at the dot and so is no volume path here, though
        // KESTVolumePathInfoGet accepts it.
        if (prefix.digitsOnly && !p.ended()) break;
        id->id = number;
        id->location = prefix.location;
        return 1;
    }
    KC_LOG(LOG_DEBUG, "NOT supported volume path: %s", path);
    return 0;
}

// Success is 0 here, not 1 as in KESTVolumePathParse, and info is meaningful only then: answer may
// have written a cut path before failing.
int KESTVolumePathInfoGet(const char *path, KESTVolumePathInfo *info) {
    if (!path || !info) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    return pathInfo(path, info);
}
