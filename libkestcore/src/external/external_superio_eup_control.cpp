/*
 * Changes only the power-saving bits of one Super I/O register by reading it, adjusting those bits
 * and writing the result back through the BIOS device.
 */
#include <sys/ioctl.h>

#include "kestcore/hardware.h"
#include "kestcore_internal.h"

static const char kSource[] = "external/external_superio_eup_control";

// Sets (enable) or clears the power-saving bits of the Super I/O register.
int KESTExternalSuperioEupControl(int enable) {
    kestcore::Fd fd(KESTBiosOpen());
    if (fd.get() < 0) {
        KC_LOG(LOG_ERR, "open kestbios faild.");
        return -1;
    }
    // One record serves both calls: the read fills in value, and the write returns it with its
    // other bits unchanged.
    KEST_SUPERIO_RECORD record = {4, 0xFA, 0};
    if (ioctl(fd.get(), KEST_BIOS_SUPERIO_READ, &record) < 0) {
        KC_LOG(LOG_ERR, "superio read faild.");
        return -1;
    }
    if (enable)
        record.value |= KEST_SUPERIO_EUP_BITS;
    else
        record.value &= static_cast<unsigned char>(~KEST_SUPERIO_EUP_BITS);
    if (ioctl(fd.get(), KEST_BIOS_SUPERIO_WRITE, &record) < 0) {
        KC_LOG(LOG_ERR, "superio write faild.");
        return -1;
    }
    return 0;
}
