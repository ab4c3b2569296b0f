/*
 * Appends one line to a log file and answers 0 only after it was flushed, synced and closed
 * without error.
 */
#include "kestcore_internal.h"

static const char kSource[] = "error_log_set";

int WLIBCErrorLogSet(const char *path, const char *text) {
    if (!path || !text) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::File f(fopen(path, "a+"));
    if (!f) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    if (fprintf(f.get(), "%s\n", text) < 0) {
        KC_ERR(WLIBC_ERR_WRITE);
        return -1;
    }
    // fsync covers only what the kernel already has, so stdio's buffer must be flushed first.
    if (fflush(f.get()) != 0 || fsync(fileno(f.get())) != 0 || f.reset() != 0) {
        KC_ERR(WLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}
