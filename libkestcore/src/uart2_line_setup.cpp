#include <string.h>
#include <termios.h>

#include "kestcore/hardware.h"

// 9600 baud, 8 data bits, no parity, one stop bit, no hardware flow control,
// receiver on, modem lines ignored, no local modes; applied at once.
int KESTUart2LineSetup(int fd) {
    if (fd < 0) return -1;
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) memset(&tio, 0, sizeof(tio));
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_lflag = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0 ? 0 : -1;
}
