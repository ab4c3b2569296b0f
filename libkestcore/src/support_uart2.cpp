/*
 * Answers whether the defaults file sets supportuart2 to "yes", reading the file on the first call
 * and repeating that answer afterwards.
 */
#include <string.h>

#include "kestcore/conf.h"
#include "kestcore/file.h"
#include "kestcore/hardware.h"

// Case-sensitive, unlike the other yes-or-no settings: "YES" means the driver.
int KESTSupportUart2(void) {
    // -1 stands for not read yet. A missing key is kept as 0, so a later edit of the file goes
    // unseen until the process restarts.
    static int answer = -1;
    if (answer == -1) {
        char value[8] = "";
        answer = WLIBCFileGetKeyValue(WLIBC_CONF_DEFAULTS_FILE, "supportuart2", value,
                                      sizeof(value), 0) > 0 &&
                         strcmp(value, "yes") == 0
                     ? 1
                     : 0;
    }
    return answer;
}
