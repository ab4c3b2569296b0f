// The unit's board: commands through the board driver "/dev/kestbios" or,
// on models with "supportuart2", single characters on "/dev/ttyS1" to the
// board controller; the scheduled power-on table; the Super I/O power-saving
// bits; the hardware version and revision; MTD flash information.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KEST_BIOS_DEVICE "/dev/kestbios"
#define KEST_UART2_DEVICE "/dev/ttyS1"
#define KEST_HW_VERSION_FILE "/proc/sys/kernel/kest_hw_version"
#define KEST_HW_REVISION_FILE "/proc/sys/kernel/kest_hw_revision"

// Requests of the board driver.
#define KEST_BIOS_HW_COMMAND 0xC0904B01u
#define KEST_BIOS_POWER_ON_SET 0xC1344B13u
#define KEST_BIOS_SUPERIO_READ 0xC0034BD8u
#define KEST_BIOS_SUPERIO_WRITE 0xC0034BD9u
// Takes no argument, yet its number carries a 4-byte argument: callers pass
// a scratch word, which the driver ignores.
#define KEST_BIOS_QUERY 0xC0044BDAu

#define KEST_HW_COMMAND_DATA_MAX 127
#define KEST_POWER_ON_ENTRIES_MAX 100
#define KEST_SUPERIO_EUP_BITS 0x12

// Hardware command record (144 bytes).
typedef struct {
    int64_t code;
    int64_t length;
    char data[128];
} KEST_HW_COMMAND;

// One scheduled power-on: weekdays bit 0 Sunday to bit 6 Saturday.
typedef struct {
    unsigned char minute;
    unsigned char hour;
    unsigned char weekdays;
} KEST_POWER_ON_ENTRY;

// Scheduled power-on table (308 bytes), in local time from the caller and
// in the hardware clock's time (UTC) for the driver.
typedef struct {
    int32_t count;
    int32_t enabled;
    KEST_POWER_ON_ENTRY entries[KEST_POWER_ON_ENTRIES_MAX];
} KEST_POWER_ON_SCHEDULE;

// Super I/O register record (3 bytes).
typedef struct {
    unsigned char bank;
    unsigned char reg;
    unsigned char value;
} KEST_SUPERIO_RECORD;

#ifdef __cplusplus
static_assert(sizeof(KEST_HW_COMMAND) == 144 && sizeof(KEST_POWER_ON_SCHEDULE) == 308 &&
                  sizeof(KEST_SUPERIO_RECORD) == 3,
              "the driver's record sizes, also encoded in its request numbers");
#endif

int KESTBiosOpen(void);
int KESTSupportUart2(void);
int KESTUart2LineSetup(int fd);
int KESTHwCommandSend(int code, int length, const char *data);
int KESTHwVersionGet(char *buf, int size);
int KESTExternalHwRevisionGet(char *buf, int size);
int KESTExternalAutoPowerOnHwSet(const KEST_POWER_ON_SCHEDULE *schedule);
int KESTExternalSuperioEupControl(int enable);
int KESTMTDGetDeviceInfo(const char *device, void *buf, unsigned int length);

#ifdef __cplusplus
}
#endif
