/*
 * Runs a command up to five times until a query gives the expected answer, and at least once even
 * if it already would.
 */
#include "crm_internal.h"

static const char kSource[] = "libcrm";

bool HACrmRunUntil(const char *name, HACrmQuery query, bool expected, char *const argv[]) {
    constexpr int kAttempts = 5;
    constexpr unsigned kPause = 3;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // The query decides, not the command's own status.
        WLIBCProcForkExec(argv[0], argv, 1);
        if (query(name) == expected) return true;
        // No pause follows the last attempt, so a timeout includes 4 * 3 = 12 seconds of waiting.
        if (attempt < kAttempts) kestcluster::sleepSeconds(kPause);
    }
    HA_ERR("check %s timeout", name);
    return false;
}
