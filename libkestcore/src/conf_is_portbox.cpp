/*
 * Caches the "portbox" yes/no answer for the whole process; a failed read is kept as no.
 */
#include "kestcore/conf.h"

int WLIBCConfIsPortbox(void) {
    static int known = 0;
    static int answer = 0;
    if (!known) {
        answer = WLIBCConfDefaultKeyIsYes("portbox");
        known = 1;
    }
    return answer;
}
