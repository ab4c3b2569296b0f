/*
 * Turns a pair of marker files into a yes/no answer and back. Recording creates the marker of the
 * new answer and does not itself remove the opposite one, so a "yes" marker that is still there
 * wins on the next read.
 */
#include "conf_marker.h"

#include <syslog.h>

#include "kestcore/file.h"

namespace kestcore {

int confMarkerAnswer(const ConfMarkers &markers) {
    if (WLIBCFileRootMarkerExist(markers.yes)) return 1;
    if (WLIBCFileRootMarkerExist(markers.no)) return 0;
    return -1;
}

void confMarkerRecord(const ConfMarkers &markers, int answer, const char *source, int line) {
    const char *marker = answer ? markers.yes : markers.no;
    if (WLIBCFileRootMarkerCreate(marker) != 0)
        syslog(LOG_ERR, "%s:%d Failed to touch '%s'", source, line, marker);
}

}  // namespace kestcore
