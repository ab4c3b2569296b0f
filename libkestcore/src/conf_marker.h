// The yes/no marker files that carry a configuration answer across processes.
#pragma once

namespace kestcore {

struct ConfMarkers {
    const char *yes;
    const char *no;
};

// 1 or 0 from a marker, -1 when neither is there (the "yes" one wins).
int confMarkerAnswer(const ConfMarkers &markers);

// Records the answer in its marker; a failure is logged under the caller's
// source name and line and leaves the answer as it is.
void confMarkerRecord(const ConfMarkers &markers, int answer, const char *source, int line);

}  // namespace kestcore
