/*
 * Opens the board driver's device for reading and writing.
 */
#include <fcntl.h>

#include "kestcore/hardware.h"

// Close-on-exec keeps the descriptor out of exec'd programs; the caller closes it, or gets -1 with
// errno set.
int KESTBiosOpen(void) { return open(KEST_BIOS_DEVICE, O_RDWR | O_CLOEXEC); }
