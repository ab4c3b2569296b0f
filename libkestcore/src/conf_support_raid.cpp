/*
 * Caches the "supportraid" answer for the whole process; a failed read is kept as no.
 */
#include "kestcore/conf.h"

int WLIBCConfSupportRaid(void) {
    static int known = 0;
    static int answer = 0;
    if (!known) {
        answer = WLIBCConfDefaultKeyIsYes("supportraid");
        known = 1;
    }
    return answer;
}
