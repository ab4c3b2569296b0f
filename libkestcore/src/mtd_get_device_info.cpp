/*
 * Reads the information record of an MTD device into the caller's buffer, which must hold at least
 * one struct mtd_info_user.
 */
#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <string.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include "kestcore/hardware.h"
#include "kestcore_internal.h"

static_assert(sizeof(struct mtd_info_user) == 32, "the MTD information record has 32 bytes");

int KESTMTDGetDeviceInfo(const char *device, void *buf, unsigned int length) {
    if (!device || !buf || length < sizeof(struct mtd_info_user)) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    // Clears all length bytes, so a larger buffer has zeros after the record and a failed open
    // leaves only zeros.
    memset(buf, 0, length);
    kestcore::Fd fd(open(device, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    // The descriptor closes with fd on either return.
    if (ioctl(fd.get(), MEMGETINFO, buf) < 0) {
        syslog(LOG_ERR, "%s(%d): fail to get mtd size, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}
