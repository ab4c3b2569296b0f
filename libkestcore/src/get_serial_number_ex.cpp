/*
 * Passes the serial kind to serialNumberEx and returns its result unchanged.
 */
#include "kestcore/serial.h"
#include "serial_number_ex.h"

int WLIBGetSerialNumberEx(char *buf, int size) {
    return kestcore::serialNumberEx(buf, size, WLIBC_SERIAL_KIND_SERIAL);
}
