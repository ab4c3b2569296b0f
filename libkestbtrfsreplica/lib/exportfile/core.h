// The core library, section-file and storage calls of the export file's
// records and runs.
#pragma once

#include <kestcore/kestcore.h>

#include "kest_btrfs.h"
#include "kest_snapshot.h"
#include "section_file.h"
