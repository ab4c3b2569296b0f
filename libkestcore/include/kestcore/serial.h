// The unit's serial number, published by the kernel.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define WLIBC_SERIAL_KIND_SERIAL 0
#define WLIBC_SERIAL_KIND_CUSTOM 1

int WLIBDsinfoGetSerialNumber(char *buf, int size, int kind);
int WLIBGetSerialNumber(char *buf, int size);
int WLIBGetCustomSerialNumber(char *buf, int size);
// The pair's serial while high availability runs; -1 on dual-head units.
int WLIBGetSerialNumberEx(char *buf, int size);
int WLIBGetCustomSerialNumberEx(char *buf, int size);
// The containerised edition's serial.
int KESTDosmarGetSerialNumber(char *buf, int size);

#ifdef __cplusplus
}
#endif
