/*
 * Answers questions about this unit's place in a Gluster cluster from two sources: a join flag in
 * the system settings and the key-value file of the cluster. The public role query requires the
 * flag, then a cluster id, then a valid role number. The id and role-test functions build on it,
 * passing on 0 for no role and negative values for failures.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "glusterfs_internal.h"
#include "kestcore/conf.h"
#include "kestcore/file.h"
#include "kestcore/glusterfs.h"
#include "kestcore_internal.h"

static const char kSource[] = "kestglusterfs_int";

namespace {

constexpr int kIdSize = 64;
constexpr int kMaxRole = 15;

bool joinedCluster() {
    return WLIBCFileCheckKeyValue(WLIBC_CONF_SETTINGS_FILE, "join_osmar_cms", "yes", 0) == 1;
}

// The whole text as a decimal int, or 0.
int roleFromText(const char *text) {
    // strtol reports overflow through errno and does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    char *end = nullptr;
    long value = strtol(text, &end, 10);
    // The whole text must be a number: "12" gives 12, while "12x" and an empty text give 0; "16"
    // fails the range check below.
    if (errno != 0 || end == text || *end != '\0') return 0;
    return value >= 1 && value <= kMaxRole ? static_cast<int>(value) : 0;
}

}  // namespace

int GlusterfsConfValueGet(const char *key, char *buf, int size) {
    if (!key || (!buf && size > 0)) {
        KC_LOG(LOG_ERR, "Bad Parameter");
        return -1;
    }
    // Without the file the answer is 0 and the buffer is left as it was, not cleared.
    if (!WLIBCFileExist(KEST_GLUSTERFS_CONF_FILE)) return 0;
    if (buf && size > 0) memset(buf, 0, size);
    return WLIBCFileGetKeyValue(KEST_GLUSTERFS_CONF_FILE, key, buf, size, 0);
}

int GlusterfsConfRoleGet(void) {
    char role[8];
    int rc = GlusterfsConfValueGet("role", role, sizeof(role));
    if (rc < 0) return rc;
    return rc > 0 ? roleFromText(role) : 0;
}

// A joined unit without a cluster id has no role.
int KESTGlusterfsRoleGet(void) {
    if (!joinedCluster()) return 0;
    char id[kIdSize];
    int rc = GlusterfsConfValueGet("gluster_id", id, sizeof(id));
    if (rc <= 0) return rc;
    return GlusterfsConfRoleGet();
}

int KESTGlusterfsIdGet(char *buf, unsigned int size) {
    if (!joinedCluster()) return 0;
    int role = KESTGlusterfsRoleGet();
    if (role <= 0) return role;
    // Checked after the role, so a unit without one answers 0 even for a null buffer.
    if (!buf || size < kIdSize) {
        KC_LOG(LOG_ERR, "Bad Parameter");
        return -1;
    }
    return GlusterfsConfValueGet("gluster_id", buf,
                                 size > INT_MAX ? INT_MAX : static_cast<int>(size));
}

int KESTGlusterfsRoleTest(int mask) {
    int role = KESTGlusterfsRoleGet();
    if (role <= 0) return role;
    // Roles are bit sets: role 5 tested with mask 4 gives 1, with mask 2 it gives 0.
    return (role & mask) ? 1 : 0;
}

int KESTGlusterfsIsStorageNode(void) { return KESTGlusterfsRoleTest(KEST_GLUSTERFS_ROLE_STORAGE); }
