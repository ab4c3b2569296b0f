/*
 * Tests a row's location against a mask; a null argument aborts the whole enumeration.
 */
#include "volume_internal.h"

namespace kestcore {

int volumeLocationFilter(const KESTVolumeTableRow *row, void *data) {
    if (!row || !data) return KEST_VOLTAB_ABORT;
    return (row->location & *static_cast<const int *>(data)) ? KEST_VOLTAB_KEEP : KEST_VOLTAB_DROP;
}

}  // namespace kestcore
