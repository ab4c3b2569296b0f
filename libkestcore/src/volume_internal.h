// Shared steps of the volume enumerations.
#pragma once

#include "kestcore/volume.h"

namespace kestcore {

// Volume table filter: keeps rows whose location shares a bit with the int
// mask that data points to.
int volumeLocationFilter(const KESTVolumeTableRow *row, void *data);

}  // namespace kestcore
