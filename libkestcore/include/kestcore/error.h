// Error record of the calling thread, its codes, and the log-append helper.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Failure classes of the error record; printed as "[0x%04X %s:%d]".
enum {
    WLIBC_ERR_NONE = 0x0000,
    WLIBC_ERR_BUFFER_TOO_SMALL = 0x0100,
    WLIBC_ERR_OUT_OF_MEMORY = 0x0200,
    WLIBC_ERR_LOCK_TIMEOUT = 0x0400,
    WLIBC_ERR_UNLOCK = 0x0500,
    WLIBC_ERR_NOT_EXIST = 0x0700,
    WLIBC_ERR_NOT_DIRECTORY = 0x0800,
    WLIBC_ERR_OPEN = 0x0900,
    WLIBC_ERR_SHORT_READ = 0x0A00,
    WLIBC_ERR_WRITE = 0x0B00,
    WLIBC_ERR_BAD_PARAMETERS = 0x0D00,
    WLIBC_ERR_KEY_NOT_FOUND = 0x2000,
    WLIBC_ERR_SEEK = 0x2600,
    WLIBC_ERR_STAT = 0x2700,
    WLIBC_ERR_RENAME = 0x2800,
    WLIBC_ERR_WAIT = 0x2A00,
    WLIBC_ERR_NO_DIRECTORY_GIVEN = 0x3100,
    WLIBC_ERR_CHECKSUM_POSITION = 0x3200,
    WLIBC_ERR_CHECKSUM_MISMATCH = 0x3800,
    WLIBC_ERR_MKDIR = 0x3C00,
    WLIBC_ERR_BAD_FORMAT = 0x4000,
    WLIBC_ERR_UNICODE = 0x8000,
    WLIBC_ERR_SYSCALL = 0x8100,
    WLIBC_ERR_VOLUME_LIST = 0x8300,
    WLIBC_ERR_FORK = 0x9700,
    WLIBC_ERR_PATH_COMPONENT = 0xA100,
    WLIBC_ERR_TEXT_TOO_LONG = 0xBF00,
    WLIBC_ERR_INTERFACE_TYPE = 0xD900,
    WLIBC_ERR_NOT_POPEN_STREAM = 0xE300,
    WLIBC_ERR_VOLUME_TABLE = 0xF100,
};

// Records code, source name and line as the calling thread's last failure.
void WLIBCErrSetEx(int code, const char *file, int line);
// Code of the calling thread's last failure (0 before any).
int WLIBCErrGet(void);
// Source name of the last failure; null before any.
const char *WLIBCErrorGetFile(void);
int WLIBCErrorGetLine(void);
// Appends text and a line feed to the log file; 0, or -1 on failure.
int WLIBCErrorLogSet(const char *path, const char *text);

#ifdef __cplusplus
}
#endif
