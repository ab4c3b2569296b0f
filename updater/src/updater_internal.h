// What the updater's sources share: the syslog line form "%s:%d" with the
// source file's name and the line, and the core library's error state.
#pragma once

#include <syslog.h>

#include "kestcore/error.h"

// Fork flags of the updater's commands: no shell, quiet, in the working
// directory (the commands name patch files relative to it).
#define UPDT_EXEC_FLAGS 0xAB

// Every source names itself in kSource.
#define UPDT_ERR(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, kSource, __LINE__, ##__VA_ARGS__)
// The core library's error state, for "[0x%04X %s:%d]".
#define UPDT_CORE_ERR WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine()

namespace updt {

// Case-insensitive equality over at most 128 characters.
bool sameUnique(const char *a, const char *b);

}  // namespace updt
