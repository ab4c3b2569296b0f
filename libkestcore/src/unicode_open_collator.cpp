#include <unicode/ucol.h>

#include <atomic>

#include "kestcore/str.h"
#include "kestcore_internal.h"

static const char kSource[] = "unicode_open_collator";

// Opened on first use and kept for the life of the process.
static std::atomic<UCollator *> gCollator{nullptr};

UCollator *WLIBCUnicodeOpenCollator(void) {
    UCollator *cached = gCollator.load(std::memory_order_acquire);
    if (cached) return cached;
    UErrorCode status = U_ZERO_ERROR;
    UCollator *opened = ucol_open("", &status);
    if (U_FAILURE(status) || !opened) {
        if (opened) ucol_close(opened);
        KC_ERR(WLIBC_ERR_OPEN);
        return nullptr;
    }
    // Two first callers may race; the loser closes its own copy.
    if (!gCollator.compare_exchange_strong(cached, opened, std::memory_order_acq_rel)) {
        ucol_close(opened);
        return cached;
    }
    return opened;
}
