/*
 * Answers from the process's own copy first, then from the markers in /tmp, and last from the
 * defaults key, whose result is recorded for other processes. A later edit of the key goes unseen
 * while a marker stands.
 */
#include "conf_marker.h"
#include "kestcore/conf.h"
#include "kestcore/file.h"

static const char kSource[] = "conf_support_dual_head";

int WLIBCConfSupportDualHead(void) {
    static int answer = -1;
    if (answer != -1) return answer;
    static const kestcore::ConfMarkers markers = {"/tmp/.dualhead", "/tmp/.not.dualhead"};
    int found = kestcore::confMarkerAnswer(markers);
    if (found == -1) {
        found = WLIBCFileCheckKeyValue(WLIBC_CONF_DEFAULTS_FILE, "support_dual_head", "yes", 0);
        kestcore::confMarkerRecord(markers, found, kSource, __LINE__);
    }
    answer = found;
    return answer;
}
