/*
 * Delivers a hardware command by one of two routes, chosen by KESTSupportUart2. On the serial
 * route the code alone is translated into one to three bytes for the board controller, and the
 * caller's length and data are not sent. On the driver route code, length and data travel in one
 * record through an ioctl.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include "kestcore/hardware.h"
#include "kestcore/proc.h"
#include "kestcore_internal.h"

namespace {

// What the board controller understands for a command code.
struct ControllerCommand {
    // Sent by length, not as a terminated string, because the fallback command is a zero byte.
    char text[4];
    size_t length;
    useconds_t pauseUs;  // before sending
};

ControllerCommand controllerCommandOf(int code) {
    struct Mapping {
        int code;
        const char *text;
        useconds_t pauseUs;
    };
    static const Mapping kTable[] = {
        {0x4002, "4", 0},   {0x4003, "5", 0},       {0x5100, "B", 0},      {0x5101, "@", 0},
        {0x5102, "A", 0},   {0x5200, "8", 0},       {0x5201, ":", 0},      {0x5202, ";", 0},
        {0x5203, "7", 0},   {0x5204, "9", 0},       {0x5205, "LA1", 0},    {0x5206, "LA2", 0},
        {0x5207, "LA3", 0}, {0x5301, "3", 1200000}, {0x5302, "2", 600000}, {0x5400, "1", 0},
        {0x5500, "q", 0},   {0x5600, "p", 0},       {0x5700, "s", 0},      {0x5701, "r", 0},
        {0x5800, "u", 0},   {0x5801, "t", 0},
    };
    // The length starts at 1, so a code absent from the table still sends one byte.
    ControllerCommand cmd = {{0}, 1, 0};
    for (const Mapping &m : kTable) {
        if (m.code != code) continue;
        cmd.length = strlen(m.text);
        memcpy(cmd.text, m.text, cmd.length);
        cmd.pauseUs = m.pauseUs;
        return cmd;
    }
    // These codes are matched by their second byte alone: 0x0812 gives 0x08 and sends "8", 0x1103
    // gives 0x11 and sends ";".
    int high = (code >> 8) & 0xFF;
    if (high == 0x08 || high == 0x10)
        cmd.text[0] = '8';
    else if (high == 0x09 || high == 0x11)
        cmd.text[0] = ';';
    return cmd;  // anything else: one zero byte
}

int sendToController(int code) {
    ControllerCommand cmd = controllerCommandOf(code);
    kestcore::Fd fd(open(KEST_UART2_DEVICE, O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        syslog(LOG_ERR, "open uart2 error, error=(%d)%s", errno, strerror(errno));
        return -1;
    }
    if (KESTUart2LineSetup(fd.get()) != 0) return -1;
    if (cmd.pauseUs) usleep(cmd.pauseUs);
    if (WLIBCProcWrite(fd.get(), cmd.text, cmd.length) <= 0) {
        syslog(LOG_ERR, "write to uart2 error, error=(%d)%s", errno, strerror(errno));
        return -1;
    }
    return 0;
}

int sendToDriver(int code, int length, const char *data) {
    KEST_HW_COMMAND record;
    // Cleared first, so data bytes beyond the copied part reach the driver as zeros.
    memset(&record, 0, sizeof(record));
    record.code = code;
    record.length = length;
    if (data && length > 0)
        memcpy(record.data, data,
               length < KEST_HW_COMMAND_DATA_MAX ? length : KEST_HW_COMMAND_DATA_MAX);
    kestcore::Fd fd(KESTBiosOpen());
    if (fd.get() < 0) return -1;
    // The ioctl result is passed on as it is, whereas the serial route answers just 0 or -1.
    return ioctl(fd.get(), KEST_BIOS_HW_COMMAND, &record);
}

}  // namespace

int KESTHwCommandSend(int code, int length, const char *data) {
    // A positive length needs data, a negative one counts as nothing to do, and zero sends the
    // code without data.
    if (length > 0 && !data) return -1;
    if (length < 0) return 0;
    return KESTSupportUart2() ? sendToController(code) : sendToDriver(code, length, data);
}
