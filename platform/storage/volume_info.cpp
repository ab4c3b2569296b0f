// One mounted volume as a volume record. The container and a crashed state
// come from the storage manager's volume table when it lists the volume;
// everything else from the mounted file system itself.
#include <cstring>
#include <string>

#include "kest_volume.h"
#include "storage_error.h"

namespace {

using namespace KestStorage;

int fail(int code) {
    KEST_STORAGE_ERR(code, "volume_info");
    return -1;
}

void copyCut(char *dst, size_t size, const char *src) {
    strncpy(dst, src, size - 1);
    dst[size - 1] = '\0';
}

// The volume table's row of the mount point, copied into row; false when
// the table does not list it.
bool tableRow(const std::string &point, KESTVolumeTableRow &row) {
    KESTVolumeTableRow *rows = nullptr;
    if (KESTVolumeTableEnum(&rows, nullptr, nullptr) != 0) return false;
    bool found = false;
    for (const KESTVolumeTableRow *r = rows; r != nullptr && !found; r = r->next)
        if (point == r->szMountPoint) {
            row = *r;
            found = true;
        }
    KESTVolumeTableFree(rows);
    return found;
}

}  // namespace

int KESTMountVolInfoGet(const char *volPath, KESTVOLInfo *info) {
    if (volPath == nullptr || info == nullptr) return fail(kErrBadArgument);
    char volume[KEST_VOLUME_PATH_SIZE] = {};
    KESTVolumeId id{};
    if (VolumePathParseEx(volPath, volume) != 0 || strcmp(volume, volPath) != 0 ||
        KESTVolumePathParse(volPath, &id) != 1)
        return fail(kErrBadArgument);
    FS_INFO *fs = nullptr;
    if (FSInfoGet(volPath, &fs) < 0 || fs == nullptr) {
        FSInfoFree(fs);
        return fail(kErrStat);
    }
    KESTVOLInfo out{};
    out.svi_id = id.id;
    out.svi_loc = id.location;
    out.svi_cnrtype = SPACE_INTERNAL;
    out.svi_fsType = fs->fsType;
    out.svi_mounted = 1;
    copyCut(out.svi_mountpoint, sizeof out.svi_mountpoint, volPath);
    copyCut(out.svi_devpath, sizeof out.svi_devpath, fs->szDevPath);
    out.svi_freesize = fs->ullAvailSize;
    out.svi_totalsize = fs->ullTotalSize;
    out.svi_writeable = fs->state == FS_STATE_READ_WRITE ? 1 : 0;
    FSInfoFree(fs);
    KESTVolumeTableRow row{};
    if (tableRow(volPath, row)) {
        out.svi_cnrtype = static_cast<SPACE_CONTAINER_TYPE>(row.cnrType);
        copyCut(out.svi_devpath, sizeof out.svi_devpath, row.szDevPath);
        if (row.status == KEST_VOLUME_STATUS_CRASHED) out.svi_writeable = 0;
    }
    *info = out;
    return 0;
}
