/*
 * Asks the shared serial number reader for the serial kind.
 */
#include "kestcore/serial.h"

int WLIBGetSerialNumber(char *buf, int size) {
    return WLIBDsinfoGetSerialNumber(buf, size, WLIBC_SERIAL_KIND_SERIAL);
}
