/*
 * Picks the source of a serial by tests in a fixed order, the first match deciding.
 */
#include "serial_number_ex.h"

#include "kestcore/cluster.h"
#include "kestcore/conf.h"
#include "kestcore/serial.h"

namespace {

// This library is never built for the containerised edition.
bool containerisedEdition() { return false; }

}  // namespace

int kestcore::serialNumberEx(char *buf, int size, int kind) {
    // Tested before dual head, so running high availability still yields a serial there.
    if (HAIsRunning()) return HAGetSn(kind, buf, size);
    if (WLIBCConfSupportDualHead()) return -1;
    if (kind == WLIBC_SERIAL_KIND_SERIAL && containerisedEdition())
        return KESTDosmarGetSerialNumber(buf, size);
    return WLIBDsinfoGetSerialNumber(buf, size, kind);
}
