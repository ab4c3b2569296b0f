/*
 * Asks the shared serial number reader for the custom kind.
 */
#include "kestcore/serial.h"

int WLIBGetCustomSerialNumber(char *buf, int size) {
    return WLIBDsinfoGetSerialNumber(buf, size, WLIBC_SERIAL_KIND_CUSTOM);
}
