/*
 * Asks the marker files on every call, with no copy held in the process, and reads the settings
 * key only when neither marker exists. That result is then recorded, so its marker decides the
 * later calls.
 */
#include "conf_marker.h"
#include "kestcore/conf.h"
#include "kestcore/file.h"

static const char kSource[] = "conf_systemdr_running";

int WLIBCConfSystemDrRunning(void) {
    static const kestcore::ConfMarkers markers = {"/tmp/.systemdr.running",
                                                  "/tmp/.systemdr.not.running"};
    int answer = kestcore::confMarkerAnswer(markers);
    if (answer != -1) return answer;
    answer = WLIBCFileCheckKeyValue(WLIBC_CONF_SETTINGS_FILE, "runsystemdr", "yes", 0);
    kestcore::confMarkerRecord(markers, answer, kSource, __LINE__);
    return answer;
}
