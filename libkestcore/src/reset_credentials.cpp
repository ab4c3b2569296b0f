/*
 * Applies an account the caller already holds, once regainRoot succeeds; a null account gives
 * false.
 */
#include "credentials_internal.h"
#include "kestcore/credentials.h"

bool ResetCredentials(bool effectiveOnly, const struct passwd *account) {
    if (!kestcore::regainRoot("ResetCredentials") || !account) return false;
    return kestcore::applyAccount(account, effectiveOnly);
}
